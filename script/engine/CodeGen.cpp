// The code generator: parse tree to operation tree.
#include "script/engine/CodeGen.h"

#include <algorithm>
#include <new>

#include "core/ErrorCodes.h"
#include "script/engine/Symbols.h"
#include "script/engine/TVContext.h"
#include "script/engine/Workspace.h"
#include "script/engine/access/CacheFill.h"
#include "script/engine/ops/Assignments.h"
#include "script/engine/ops/Call.h"
#include "script/engine/ops/E4X.h"
#include "script/engine/ops/Exceptions.h"
#include "script/engine/ops/Literals.h"
#include "script/engine/ops/Operators.h"
#include "script/engine/ops/References.h"
#include "script/engine/ops/Statements.h"

namespace LxScript {

using LxCore::String;
namespace Err = LxCore::Err;

namespace {

// A switch label whose code is this, with operator kind, marks the default clause. switchStatement
// stores it as a null entry in the clause's label list.
constexpr i32 kCaseDefault = kWordDefault;
// A loop header with this code is a for each...in loop. loop passes each = true to jsOpForIn for
// it and false for the two plain in codes.
constexpr i32 kForEach = kNameEach;
// qualifiedName compares a namespace's symbol with this one. A match builds no namespace
// expression at all, so the name matches in any namespace.
constexpr DataPoolId kAnyNamespace = 12;    // "*"

// Every symbol this file interns or looks up goes through this one shared pool, so equal texts
// give equal DataPoolIds.
DataPool& pool() { return DataPool::get(); }

// A name standing alone: no operands.
bool isPlainName(const Node* node) {
    // A name node with operands is a member, a call or a qualified name, and reference splits
    // those off through toBinaryNode. Only an operand-free name is a single identifier that
    // localSlot can resolve.
    return node && node->kind == Node::kName && node->getOperandCount() == 0;
}

// A block, or the block of a finally clause; a comma list is an expression.
bool isBlock(const Node* node) {
    // The kind and code tests keep comma lists out, because they are list nodes too but carry code
    // kOpComma. toListNode is called on a non-const Node, hence the cast.
    return node && const_cast<Node*>(node)->toListNode() && node->kind == Node::kOperator &&
           (node->code == 0 || node->code == kWordFinally);
}

// This is true for null, for an empty node and for a block with no statements. The with statement
// uses it to drop itself, without evaluating its object, when its body is nothing.
bool isEmptyStatement(const Node* node) {
    if (!node || node->kind == Node::kEmpty)
        return true;
    // Only a plain block (code 0) counts here; a finally block with nothing in it is not treated
    // as empty.
    const ListNode* list = const_cast<Node*>(node)->toListNode();
    return list && node->kind == Node::kOperator && node->code == 0 && list->length() == 0;
}

// simpleFor needs this for the start value and the step, so it can read them with toNumber at
// generation time instead of building operations for them.
bool isConstantNumber(const Node* node) {
    return node && node->kind == Node::kNumber && node->getConstant();
}

// Attributes are looked up under the name with "@" in front, interned as a symbol of its own, so
// @id and id never collide. For example, the symbol for "id" gives the symbol for "@id".
DataPoolId attributeName(DataPoolId name) {
    String text("@");
    text += pool().getSymbol(name);
    return pool().add(text.chars());
}

// The symbol a member selector or object key names.
DataPoolId selectorId(const Node* node) {
    // A selector or key that carries a constant has that constant's text interned. Otherwise the
    // node's code already is the symbol.
    return node->getConstant() ? pool().add(*node->getConstant()) : node->code;
}

// Descendants and predicates: typeof and delete take their values.
bool isXMLOperation(jsOpcode* op) { return op->is(OpKind::kXMLDescendants) || op->is(OpKind::kXMLPredicate); }

// The op is handed over with a static_cast, which checks nothing, so the caller must know that the
// op really is a T.
template <class T>
std::unique_ptr<T> adoptAs(jsCodeGen::Op& op) {
    return std::unique_ptr<T>(static_cast<T*>(op.release()));
}

}  // namespace

// Keeping the tree does nothing else; no operation exists until generate runs.
jsCodeGen::jsCodeGen(ScopeNode& root) : rootNode(root) {}

// Whatever root still holds is deleted here. generate sets root to null on each return, so a tree
// it handed to its caller is not deleted by the generator.
jsCodeGen::~jsCodeGen() { delete root; }

// ---------------------------------------------------------------------------
// Driving

jsOpFunction* jsCodeGen::generate() {
    // Every exception from building is turned into error and errorText below, so a failed generate
    // shows only as a null result.
    try {
        // context is read by stackLow at each level of recursion, so it must be set before any
        // expression or statement is generated.
        context = &TVContext::get();
        // The top-level function passes -1 where nested functions pass their node's value.
        root = new jsOpFunction(rootNode.info, -1);
        // root owns the arena. The Scope object lives until the end of this try block, so it
        // covers all the building below.
        root->adoptArena(new OpArena);
        OpArena::Scope building(root->getArena());
        root->setPosition(rootNode.file, rootNode.line);
        // current is the function whose ScopeInfo names are resolved against. lastLine starts at
        // -1, so the first statement claims its line as a positive number.
        current = root;
        currentFile = rootNode.file;
        lastLine = -1;
        // statementList gives null both on error and for an empty body, so the body is attached
        // only when no error was recorded.
        std::unique_ptr<jsOpStatement> body = statementList(rootNode.body);
        if (!error)
            root->setBody(body.release());
        // claim pushes one entry per statement, so equal lines repeat. They are sorted and
        // deduplicated here; for example, 5, 3, 5 becomes 3, 5.
        std::sort(lines.begin(), lines.end());
        lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
        // The lines go to the function in ascending order, one entry per distinct line.
        root->lines.setCount(i32(lines.size()));
        for (size_t i = 0; i < lines.size(); i++)
            root->lines.set(i32(i), LxCore::SimpleArray::Value(lines[i]));
    } catch (const std::bad_alloc&) {
        // Running out of memory anywhere in the build leaves a code but no text.
        error = Err::kOutOfMemory;
    } catch (const std::exception& e) {
        // Other standard exceptions keep their message as errorText.
        error = Err::kUncaughtException;
        errorText = e.what();
    } catch (...) {
        // An exception of any other type has no message, so a fixed text stands in its place.
        error = Err::kUncaughtException;
        errorText = "Unknown";
    }
    // Even with no error code set, a missing root is reported as running out of memory, so a null
    // result always comes with a code.
    if (error || !root) {
        if (!error)
            error = Err::kOutOfMemory;
        // This deletes a partly built tree together with everything already attached to it.
        delete root;
        root = nullptr;
        return nullptr;
    }
    // Ownership passes to the caller. Clearing root keeps the destructor from deleting the result.
    jsOpFunction* result = root;
    root = nullptr;
    return result;
}

// checkStack answers true while there is room. Otherwise the overrun is recorded, and each caller,
// seeing null, unwinds without going deeper. Both expression and statement check this first, so
// deep nesting ends in an error instead of a crash.
bool jsCodeGen::stackLow() {
    if (context->checkStack())
        return false;
    fail(Err::kStackOverrun, nullptr);
    return true;
}

// Only the first failure is kept; later ones leave its code, text and line alone. The line is -1
// when no node is given. The false result lets callers write fail(...), nullptr as a single return
// value.
bool jsCodeGen::fail(i32 code, const Node* node, const char* text) {
    if (!error) {
        error = code;
        errorText = text ? text : "";
        errorLine = node ? node->line : -1;
    }
    return false;
}

// Function expressions inside op push raw pointers into declarations, and those pointers point
// into op's tree. Cutting the list back to the mark before op is destroyed stops statementList
// from appending declarations that no longer exist.
void jsCodeGen::discard(Op op, size_t declarationMark) {
    if (declarations.size() > declarationMark)
        declarations.resize(declarationMark);
    op.reset();
}

// A script scope (or no ScopeInfo at all) has no frame of slots, so names declared there are
// resolved by name.
bool jsCodeGen::inFunctionScope() const {
    const ScopeInfo* info = current->getScopeInfo();
    return info && !(info->flags & ScopeInfo::kScriptScope);
}

// These names are refused: the catch variable itself, arguments, callee and eval. The catch scope
// would shadow the first, and the others need the real frame or scope chain. Each refusal drops
// the plain body. Any other name is kept once, and tryStatement passes the list to setPlainBody.
void jsCodeGen::PlainCatch::note(DataPoolId name) {
    if (name == variable || name == kNameArguments || name == Sym::kCallee || name == evalName) {
        refused = true;
        return;
    }
    if (std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
}

// Each name resolved while a plain catch body is being built is noted first. A false result means
// the name is not local and is looked up by name. True with slot -1 means the name is local but
// must be found at run time. Otherwise Workspace supplies the frame slot.
bool jsCodeGen::localSlot(DataPoolId name, i32& slot) const {
    if (plainCatch)
        plainCatch->note(name);
    const ScopeInfo* info = current->getScopeInfo();
    const bool declared = info && info->lookup(name) != 0;
    // arguments and callee count as locals in any function, even when they are not declared.
    const bool special = inFunctionScope() && (name == kNameArguments || name == Sym::kCallee);
    if (!declared && !special)
        return false;
    // Inside with, or inside a catch clause (tryStatement raises withDepth for those), a scope
    // object may hold the same name. For example, in with (o) { x } with x a parameter, o.x may
    // exist, so no fixed slot is used.
    if (!inFunctionScope() || withDepth > 0) {
        slot = -1;
        return true;
    }
    return Workspace::resolveLocal(info, name, slot);
}

// ---------------------------------------------------------------------------
// Expressions

// A body made without its scope object runs no script code of its own:
// its names were checked against Object.prototype when it began, and code
// that ran (a call, an operator's method, a conversion, a watch on what it
// writes) could give Object.prototype one of them before the body reads it.
// So it reads names and constants and writes its function's own variables.
void jsCodeGen::notePlainExpression(Node* node) {
    // Constants, numbers, strings and plain names only read, so they keep the plain body allowed.
    if (node->getConstant() || node->kind == Node::kNumber || node->kind == Node::kString)
        return;
    if (node->kind == Node::kName && isPlainName(node))
        return;
    // Only a direct name = value, whose target resolves as a local, is allowed as a write. The
    // value side is checked again when expression recurses into it.
    const bool kind = node->kind == Node::kOperator || node->kind == Node::kInitialiser;
    BinaryNode* assigned = kind && node->code == kOpAssign ? node->toBinaryNode() : nullptr;
    i32 slot;
    if (assigned && assigned->left && isPlainName(assigned->left) && localSlot(assigned->left->code, slot))
        return;
    // Any other expression shape rules the plain body out.
    refusePlain();
}

jsCodeGen::Op jsCodeGen::expression(Node* node) {
    // Once an error is recorded, every later call returns null without doing any work, so a
    // failure ends the whole generation quickly.
    if (!node || error || stackLow())
        return nullptr;
    if (plainCatch)
        notePlainExpression(node);
    // An operator or initialiser that the parser folded to a constant becomes a single constant
    // operation. Its operands are not generated at all.
    if (node->getConstant() && (node->kind == Node::kOperator || node->kind == Node::kInitialiser))
        return Op(new jsOpConstant(*node->getConstant(), node->kind));
    switch (node->kind) {
        case Node::kOperator:
        case Node::kInitialiser:
            return operatorExpression(node);
        case Node::kName: {
            BinaryNode* shape = node->toBinaryNode();
            // A name node whose right side is an argument list is a call such as f(a, b), not a
            // read.
            if (shape && shape->right && shape->right->kind == Node::kArguments)
                return call(shape, false);
            // In a plain catch body, the catch variable is read from the caught value instead of
            // being looked up in a scope.
            if (plainCatch && isPlainName(node) && node->code == plainCatch->variable)
                return Op(new jsOpCaughtValue(node->code));
            return reference(node, false);
        }
        case Node::kNumber:
        case Node::kString:
            return Op(new jsOpConstant(*node->getConstant(), node->kind));
        case Node::kRegExp:
            return regExpLiteral(node);
        case Node::kArray: {
            // Entries that give no operation stay in the list as nulls (skipEmpty is false), so
            // element positions are kept. An empty list is passed as null.
            std::unique_ptr<jsOpList> elements = list(node->toListNode(), false, false);
            if (error)
                return nullptr;
            if (elements && elements->length() == 0)
                elements.reset();
            return Op(new jsOpArray(elements.release()));
        }
        case Node::kObject:
            return objectLiteral(node->toListNode());
        default:
            return nullptr;
    }
}

jsCodeGen::Op jsCodeGen::operatorExpression(Node* node) {
    const i32 code = node->code;
    UnaryNode* unary = node->toUnaryNode();
    switch (code) {
        case kWordVoid: {
            // void with no operand, or with a constant operand, is undefined at generation time.
            // Any other operand is still evaluated for its effects.
            Node* operand = unary ? unary->operand : nullptr;
            if (!operand || operand->getConstant())
                return Op(new jsOpConstant(Variant(), 0));
            Op value = expression(operand);
            if (!value)
                return nullptr;
            return Op(new jsOpVoid(value.release()));
        }
        case kOpTypeof: {
            Op operand = expression(unary ? unary->operand : nullptr);
            if (!operand)
                return nullptr;
            // A descendants or predicate operand gets the XML reference form, and any other
            // reference operand gets the plain reference form. Both take the reference operation
            // itself rather than its value.
            if (isXMLOperation(operand.get()))
                return Op(new jsOpXMLUnaryRef(kOpTypeof, operand.release()));
            if (operand->asVariable())
                return Op(new jsOpUnaryRef(kOpTypeof, operand.release()));
            return Op(new jsOpUnary(kOpTypeof, operand.release()));
        }
        case kOpDelete:
            return deleteOperation(unary);
        // The operator code kOpVoid always evaluates its operand. Only the keyword form above
        // folds.
        case kOpVoid:
        case kOpBitNot:
        case kOpNot:
        case kOpPlus:
        case kOpMinus: {
            Op operand = expression(unary ? unary->operand : nullptr);
            if (!operand)
                return nullptr;
            return Op(new jsOpUnary(code, operand.release()));
        }
        case kOpPreIncrement:
        case kOpPreDecrement:
        case kOpPostIncrement:
        case kOpPostDecrement:
            return incDec(unary);
        // All three parts are generated before the error check. A part that gives no operation
        // without an error is passed on as null.
        case kOpConditional: {
            TernaryNode* t = node->toTernaryNode();
            if (!t)
                return nullptr;
            Op condition = expression(t->first);
            Op thenValue = expression(t->second);
            Op elseValue = expression(t->third);
            if (error)
                return nullptr;
            return Op(new jsOpTernary(condition.release(), thenValue.release(), elseValue.release()));
        }
        case kOpComma: {
            // A comma expression drops the parts that give no operation.
            std::unique_ptr<jsOpList> items = list(node->toListNode(), true, true);
            return Op(items.release());
        }
        case kWordFunction:
            // A function expression gives its declaration operation; a function declaration gives
            // null and is hoisted.
            return function(node->toScopeNode());
        case kWordNew: {
            // new needs a name node shaped as callee plus arguments. Anything else is a syntax
            // error.
            BinaryNode* shape = unary && unary->operand ? unary->operand->toBinaryNode() : nullptr;
            if (!shape || shape->kind != Node::kName)
                return fail(Err::kSyntaxError, node), nullptr;
            return call(shape, true);
        }
        case kWordThis:
            return Op(new jsOpThis);
        case NodeCode::kAttribute:
            return reference(node, false);
        case NodeCode::kXMLLiteral:
            return xmlLiteral(node->toListNode());
        case NodeCode::kDescendants:
            return descendants(node->toBinaryNode());
        default:
            break;
    }
    // These range tests rely on the order of the operator codes: the binary operators, the two
    // short-circuit ones, and the assignment codes together with const.
    if (code >= kOpMultiply && code <= kOpBitXor)
        return binary(node, code, false);
    if (code == kOpAnd || code == kOpOr)
        return binary(node, code, true);
    if ((code >= kOpMultiplyAssign && code <= kOpBitXorAssign) || code == kWordConst)
        return assignment(node->toBinaryNode());
    return nullptr;
}

// A foldable side is stored in the operation as a constant instead of as an operand operation, and
// the left side is tried first. For example, 2 * x becomes jsOpBinary(op, 2, kind, x).
jsCodeGen::Op jsCodeGen::binary(Node* node, i32 op, bool logical) {
    BinaryNode* b = node->toBinaryNode();
    if (!b || !b->left || !b->right)
        return fail(Err::kSyntaxError, node), nullptr;
    if (b->left->isFoldable()) {
        Op right = expression(b->right);
        if (!right)
            return nullptr;
        return logical ? Op(new jsOpLogAndOr(op, *b->left->getConstant(), b->left->kind, right.release()))
                       : Op(new jsOpBinary(op, *b->left->getConstant(), b->left->kind, right.release()));
    }
    Op left = expression(b->left);
    if (!left)
        return nullptr;
    if (b->right->isFoldable())
        return logical ? Op(new jsOpLogAndOr(op, left.release(), *b->right->getConstant(), b->right->kind))
                       : Op(new jsOpBinary(op, left.release(), *b->right->getConstant(), b->right->kind));
    Op right = expression(b->right);
    if (!right)
        return nullptr;
    return logical ? Op(new jsOpLogAndOr(op, left.release(), right.release()))
                   : Op(new jsOpBinary(op, left.release(), right.release()));
}

// The list is always made, even for a null node. On an error the partial list is dropped and null
// is returned; the loop stops at the first error.
std::unique_ptr<jsOpList> jsCodeGen::list(ListNode* node, bool comma, bool skipEmpty) {
    auto out = std::make_unique<jsOpList>(comma);
    if (!node)
        return out;
    for (i32 i = 0; i < node->length() && !error; i++) {
        Op entry = expression(node->getNode(i));
        if (!entry && skipEmpty)
            continue;
        out->append(entry.release());
    }
    if (error)
        return nullptr;
    return out;
}

jsCodeGen::Op jsCodeGen::call(BinaryNode* node, bool construct) {
    // Called by its name, the variable gets the catch scope as its this.
    if (plainCatch && isPlainName(node->left) && node->left->code == plainCatch->variable)
        refusePlain();
    Op callee = expression(node->left);
    if (!callee)
        return error ? nullptr : (fail(Err::kSyntaxError, node), nullptr);
    std::unique_ptr<jsOpList> arguments = list(node->right ? node->right->toListNode() : nullptr, false, false);
    if (error)
        return nullptr;
    // A call with no arguments passes a null list.
    if (arguments && arguments->length() == 0)
        arguments.reset();
    return Op(new jsOpCall(callee.release(), arguments.release(), construct));
}

// Names, members and attributes.
jsCodeGen::Op jsCodeGen::reference(Node* node, bool attribute) {
    if (!node || error)
        return nullptr;
    // @name and @selector become a lookup of the "@name" symbol. Any other operand of @ is
    // resolved again with attribute set. An attribute always rules out a plain catch body.
    if (node->code == NodeCode::kAttribute) {
        refusePlain();
        UnaryNode* at = node->toUnaryNode();
        Node* inner = at ? at->operand : nullptr;
        if (isPlainName(inner) || (inner && inner->kind == Node::kSelector && inner->getOperandCount() == 0))
            return Op(new jsOpName(attributeName(selectorId(inner)), false));
        return reference(inner, true);
    }
    if (node->code == kWordThis && node->kind == Node::kOperator)
        return Op(new jsOpThis);
    // Attribute names never use local slots. For example, a declared local x becomes
    // jsOpLocalVariable(slot, x) with the slot found by localSlot.
    if (isPlainName(node)) {
        i32 slot;
        if (!attribute && localSlot(node->code, slot))
            return Op(new jsOpLocalVariable(slot, node->code));
        if (attribute)
            refusePlain();
        else if (plainCatch)
            plainCatch->note(node->code);
        return Op(new jsOpName(attribute ? attributeName(node->code) : node->code, attribute));
    }
    BinaryNode* shape = node->toBinaryNode();
    // Name nodes with operands are either ns::name or a member access. Any other node gives no
    // reference operation.
    if (shape && node->kind == Node::kName) {
        if (node->code == NodeCode::kQualifiedName)
            return qualifiedName(nullptr, shape, attribute);
        return member(shape);
    }
    return nullptr;
}

jsCodeGen::Op jsCodeGen::member(BinaryNode* node) {
    // A member whose right side is an argument list is a method call such as a.b(c).
    if (node->right && node->right->kind == Node::kArguments)
        return call(node, false);
    Op base = expression(node->left);
    if (!base)
        return error ? nullptr : (fail(Err::kSyntaxError, node), nullptr);
    return selector(std::move(base), node->right, false);
}

jsCodeGen::Op jsCodeGen::selector(Op base, Node* sel, bool attribute) {
    if (!sel)
        return fail(Err::kSyntaxError, nullptr), nullptr;
    if (sel->code == NodeCode::kAttribute) {
        UnaryNode* at = sel->toUnaryNode();
        Node* inner = at ? at->operand : nullptr;
        // A simple @name selector becomes a property whose symbol already has "@" in front, so its
        // attribute flag is false. A more complex selector is resolved again with the flag set.
        if (inner && inner->getOperandCount() == 0 && (inner->kind == Node::kSelector || inner->kind == Node::kName))
            return Op(new jsOpProperty(base.release(), attributeName(selectorId(inner)), false));
        return selector(std::move(base), inner, true);
    }
    if (sel->kind == Node::kSelector) {
        // A parenthesised selector is an XML filter such as a.(cond). The condition becomes the
        // predicate operation's operand.
        if (sel->code == NodeCode::kParentheses) {
            // A filter's names are looked for on the XML first.
            refusePlain();
            UnaryNode* filter = sel->toUnaryNode();
            Op condition = expression(filter ? filter->operand : nullptr);
            if (!condition)
                return error ? nullptr : (fail(Err::kSyntaxError, sel), nullptr);
            return Op(new jsOpXMLPredicate(base.release(), condition.release()));
        }
        const DataPoolId id = selectorId(sel);
        // attribute is true here only when this selector was reached through @ in the recursion
        // above.
        return Op(new jsOpProperty(base.release(), attribute ? attributeName(id) : id, attribute));
    }
    if (sel->kind == Node::kArray) {
        ListNode* brackets = sel->toListNode();
        // Only the first expression inside the brackets is used as the index.
        Op index = expression(brackets ? brackets->getNode(0) : nullptr);
        if (!index)
            return error ? nullptr : (fail(Err::kSyntaxError, sel), nullptr);
        return Op(new jsOpIndex(base.release(), index.release(), attribute));
    }
    if (sel->code == NodeCode::kQualifiedName && sel->toBinaryNode())
        return qualifiedName(std::move(base), sel->toBinaryNode(), attribute);
    return fail(Err::kSyntaxError, sel), nullptr;
}

jsCodeGen::Op jsCodeGen::assignment(BinaryNode* node) {
    if (!node || !node->left || !node->right)
        return fail(Err::kSyntaxError, node), nullptr;
    const i32 code = node->code;
    // const and = are plain stores; every other code is a compound assignment.
    const bool compound = code != kOpAssign && code != kWordConst;
    const bool declaration = node->kind == Node::kInitialiser;
    Op value;
    Variant constant;
    bool hasConstant = false;
    if (compound) {
        // A compound code maps to its binary operator by a fixed offset, with one offset for each
        // of two runs of codes. For example, kOpMultiplyAssign maps to kOpMultiply, and
        // kOpBitAndAssign maps to kOpBitAnd.
        const i32 op = code <= kOpShiftRightUnsignedAssign ? code - (kOpMultiplyAssign - kOpMultiply)
                                                            : code - (kOpBitAndAssign - kOpBitAnd);
        if (node->right->isFoldable()) {
            // The binary operation is built with no left operand; the assignment receives it with
            // compound set.
            value.reset(new jsOpBinary(op, nullptr, *node->right->getConstant(), node->right->kind));
        } else {
            Op right = expression(node->right);
            if (!right)
                return nullptr;
            value.reset(new jsOpBinary(op, nullptr, right.release()));
        }
    } else {
        // A constant value is kept by value and its operation dropped. discard also cuts off any
        // declarations that generating it pushed.
        const size_t mark = declarations.size();
        value = expression(node->right);
        if (error)
            return nullptr;
        if (value && value->isConstant()) {
            constant = static_cast<jsOpConstant*>(value.get())->getValue();
            hasConstant = true;
            discard(std::move(value), mark);
        }
    }
    const Variant* constantOrNull = hasConstant ? &constant : nullptr;
    i32 slot;
    // A target that resolves as a local gets a slot-based store. A const declaration stays a kind
    // of its own.
    if (isPlainName(node->left) && localSlot(node->left->code, slot)) {
        const DataPoolId name = node->left->code;
        if (code == kWordConst)
            return Op(new jsOpConstAssign(slot, name, value.release(), constantOrNull, declaration));
        return Op(new jsOpLocalAssign(slot, name, value.release(), constantOrNull, compound, declaration));
    }
    // Any other target goes through assignmentTarget, which may give null. That is not an error at
    // generation time.
    std::unique_ptr<jsOpVariable> target = assignmentTarget(node->left);
    if (error)
        return nullptr;
    return Op(new jsOpAssign(target.release(), value.release(), constantOrNull, compound));
}

// What = and ++ store into: a reference operation, or none (the operation
// then raises error 3 when it runs).
std::unique_ptr<jsOpVariable> jsCodeGen::assignmentTarget(Node* node) {
    // Declarations pushed while the target was generated are dropped together with a target that
    // is not a reference.
    const size_t mark = declarations.size();
    Op target = reference(node, false);
    jsOpVariable* variable = target ? target->asVariable() : nullptr;
    if (!variable) {
        discard(std::move(target), mark);
        return nullptr;
    }
    // asVariable gives a pointer into the same object, so ownership moves from the generic Op to
    // the typed pointer.
    target.release();
    return std::unique_ptr<jsOpVariable>(variable);
}

jsCodeGen::Op jsCodeGen::incDec(UnaryNode* node) {
    if (!node || !node->operand)
        return fail(Err::kSyntaxError, node), nullptr;
    const i32 code = node->code;
    // Increments step by +1 and decrements by -1; postfix marks x++ and x--.
    const i32 step = code == kOpPreIncrement || code == kOpPostIncrement ? 1 : -1;
    const bool postfix = code == kOpPostIncrement || code == kOpPostDecrement;
    i32 slot;
    if (isPlainName(node->operand) && localSlot(node->operand->code, slot))
        return Op(new jsOpLocalIncDec(slot, node->operand->code, step, postfix));
    std::unique_ptr<jsOpVariable> target = assignmentTarget(node->operand);
    if (error)
        return nullptr;
    return Op(new jsOpIncDec(target.release(), step, postfix));
}

// delete of a declared local is false; of a reference, the property goes;
// of anything else the operand still runs and the value is false.
jsCodeGen::Op jsCodeGen::deleteOperation(UnaryNode* node) {
    Node* operand = node ? node->operand : nullptr;
    if (!operand)
        return fail(Err::kSyntaxError, node), nullptr;
    // delete of a declared local in a function is false at generation time, and its operand is not
    // evaluated.
    if (inFunctionScope() && isPlainName(operand) && current->getScopeInfo()->lookup(operand->code) != 0)
        return Op(new jsOpConstant(Variant(false), 0));
    if (operand->code == kWordThis && operand->kind == Node::kOperator)
        return Op(new jsOpConstant(Variant(true), 0));
    if (operand->code == NodeCode::kXMLLiteral)
        return Op(new jsOpConstant(Variant(true), 0));
    // Names, members and attributes go through reference so that a reference operation results.
    // Any other operand is an ordinary expression whose value is deleted.
    Op value = isPlainName(operand) || operand->kind == Node::kName || operand->code == NodeCode::kAttribute
                   ? reference(operand, false)
                   : expression(operand);
    // An operand that gives no operation, with no error, deletes nothing and gives false.
    if (!value)
        return error ? nullptr : Op(new jsOpConstant(Variant(false), 0));
    if (isXMLOperation(value.get()))
        return Op(new jsOpXMLUnaryRef(kOpDelete, value.release()));
    if (value->asVariable())
        return Op(new jsOpUnaryRef(kOpDelete, value.release()));
    return Op(new jsOpUnary(kOpDelete, value.release()));
}

jsCodeGen::Op jsCodeGen::objectLiteral(ListNode* node) {
    if (!node)
        return nullptr;
    // The node's code is passed on to the object operation unchanged.
    auto literal = std::make_unique<jsOpObject>(DataPoolId(node->code));
    for (i32 i = 0; i < node->length(); i++) {
        BinaryNode* pair = node->getNode(i) ? node->getNode(i)->toBinaryNode() : nullptr;
        if (!pair || !pair->left)
            return fail(Err::kSyntaxError, node), nullptr;
        // Values are generated in key order; a pair with no value node has a null value operation.
        Op value = expression(pair->right);
        if (error)
            return nullptr;
        literal->append(selectorId(pair->left), value.release());
    }
    return Op(literal.release());
}

jsCodeGen::Op jsCodeGen::regExpLiteral(Node* node) {
    // The regular expression's text holds the pattern and the flags separated by a newline. For
    // example, "a+b\ngi" gives the pattern "a+b" and the flags "gi"; text with no newline is all
    // pattern, with empty flags.
    const String text = node->getConstant() ? node->getConstant()->toString() : String();
    const i32 feed = text.find(LxCore::unit('\n'));
    const String pattern = feed < 0 ? text : text.substr(0, feed);
    const String flags = feed < 0 ? String() : text.substr(feed + 1);
    return Op(new jsOpRegExp(pattern, flags));
}

jsCodeGen::Op jsCodeGen::function(ScopeNode* node) {
    if (!node)
        return fail(Err::kSyntaxError, nullptr), nullptr;
    // A function inside a plain catch body rules that body out.
    refusePlain();
    auto body = std::make_unique<jsOpFunction>(node->info, node->value);
    if (node->line >= 0)
        body->setPosition(node->file, node->line);
    // The enclosing function's position and with depth are saved. The new function starts with its
    // own line tracking, and with withDepth 0, because an outer with does not stand in front of
    // the new function's slots.
    jsOpFunction* savedFunction = current;
    jsOpStatements* savedList = currentList;
    const DataPoolId savedFile = currentFile;
    const i32 savedLine = lastLine;
    const i32 savedWith = withDepth;
    current = body.get();
    lastLine = -1;
    withDepth = 0;
    std::unique_ptr<jsOpStatement> statements = statementList(node->body);
    current = savedFunction;
    currentList = savedList;
    currentFile = savedFile;
    lastLine = savedLine;
    withDepth = savedWith;
    if (error)
        return nullptr;
    body->setBody(statements.release());
    // A function expression's declaration is pushed onto declarations and also returned. The
    // enclosing statementList appends it after the statement that contains it.
    if (node->info->flags & ScopeInfo::kFunctionExpression) {
        auto* declaration = new jsOpFunctionDecl(body.release());
        declarations.push_back(declaration);
        return Op(declaration);
    }
    // A declaration is hoisted into the list now being built and gives no operation. Without a
    // list it is a syntax error.
    if (!currentList)
        return fail(Err::kSyntaxError, node), nullptr;
    currentList->appendHoisted(body.release());
    return nullptr;
}

// ---------------------------------------------------------------------------
// Statements

// Lines are claimed in source order, before a statement's inner statements
// are generated: a second statement on a line stores the line negated.
jsCodeGen::Stamp jsCodeGen::claim(const Node* node) {
    Stamp stamp;
    if (!node || node->line < 0)
        return stamp;
    stamp.file = currentFile;
    stamp.line = node->line == lastLine ? -node->line : node->line;
    stamp.set = true;
    lastLine = node->line;
    lines.push_back(node->line);
    return stamp;
}

// A stamp with no line (from a null node or a line below zero) leaves the operation's position
// unset.
jsCodeGen::Op jsCodeGen::place(jsOpStatement* op, const Stamp& stamp) {
    if (stamp.set)
        op->setPosition(stamp.file, stamp.line);
    return Op(op);
}

std::unique_ptr<jsOpStatement> jsCodeGen::asStatement(Op op) {
    // A non-statement operation is destroyed when op goes out of scope.
    jsOpStatement* statement = op ? op->asStatement() : nullptr;
    if (!statement)
        return nullptr;
    op.release();
    return std::unique_ptr<jsOpStatement>(statement);
}

jsCodeGen::Op jsCodeGen::statement(Node* node) {
    if (!node || error || stackLow())
        return nullptr;
    // A change of file resets lastLine, so the first statement in a new file never counts as a
    // second statement on a line. Files other than the root's are recorded once each on root.
    if (node->file != currentFile) {
        currentFile = node->file;
        lastLine = -1;
        if (currentFile != rootNode.file &&
            root->fileIds.find(LxCore::SimpleArray::Value(currentFile)) < 0)
            root->fileIds.add(LxCore::SimpleArray::Value(currentFile));
    }
    if (LabelNode* labelled = node->toLabelNode()) {
        // The labels go on the inner statement's operation. A labelled statement that gives no
        // operation drops its labels.
        Op inner = statement(labelled->statement);
        if (jsOpStatement* s = inner ? inner->asStatement() : nullptr)
            for (i32 i = 0; i < labelled->getLabelCount(); i++)
                s->addLabel(labelled->getLabel(i));
        return inner;
    }
    if (node->kind == Node::kEmpty)
        return nullptr;
    if (isBlock(node))
        return Op(statementList(node).release());
    // statementByCode gives null both for the codes it does not handle and for statements that
    // make no operation. The error check below tells a failure apart from either.
    if (node->kind == Node::kOperator && !node->getConstant())
        if (Op op = statementByCode(node))
            return op;
    if (error)
        return nullptr;
    // A function declaration is hoisted into the list and gives no
    // operation of its own.
    if (node->code == kWordFunction && node->toScopeNode() &&
        !(node->toScopeNode()->info->flags & ScopeInfo::kFunctionExpression)) {
        function(node->toScopeNode());
        return nullptr;
    }
    Op value = expression(node);
    if (!value)
        return nullptr;
    // An operation that already is a statement is placed as it is, without being wrapped in an
    // expression statement.
    if (jsOpStatement* s = value->asStatement()) {
        value.release();
        return place(s, claim(node));
    }
    return place(new jsOpExprStatement(value.release()), claim(node));
}

// The statements with codes of their own; null for everything else (then
// an expression statement), and for those that give no operation.
jsCodeGen::Op jsCodeGen::statementByCode(Node* node) {
    // Each case uses the shape it needs; a node without that shape gives null.
    UnaryNode* unary = node->toUnaryNode();
    BinaryNode* binary = node->toBinaryNode();
    TernaryNode* ternary = node->toTernaryNode();
    switch (node->code) {
        case kWordBreak:
        case kWordContinue: {
            Node* label = unary ? unary->operand : nullptr;
            // An unlabelled break or continue carries label id 0.
            const DataPoolId id = label && label->kind == Node::kLabel ? label->code : 0;
            return place(new jsOpBreak(id, node->code == kWordBreak), claim(node));
        }
        case kWordDebugger:
            refusePlain();
            return place(new jsOpDebugger, claim(node));
        case kWordReturn: {
            // The line is claimed before the value is generated, so the return's line comes before
            // any lines inside its expression.
            const Stamp stamp = claim(node);
            Node* value = unary ? unary->operand : nullptr;
            Op v;
            // A return with no value, or with an empty node, gets a null value operation.
            if (value && value->kind != Node::kEmpty && !(v = expression(value)))
                return nullptr;
            return place(new jsOpReturn(v.release()), stamp);
        }
        case kWordThrow: {
            const Stamp stamp = claim(node);
            Op v = expression(unary ? unary->operand : nullptr);
            if (!v)
                return error ? nullptr : (fail(Err::kSyntaxError, node), nullptr);
            return place(new jsOpThrow(v.release()), stamp);
        }
        case kWordIf: {
            if (!ternary)
                return nullptr;
            // The if claims its line before its branches are generated.
            const Stamp stamp = claim(node);
            Op condition = expression(ternary->first);
            if (!condition)
                return error ? nullptr : (fail(Err::kSyntaxError, node), nullptr);
            std::unique_ptr<jsOpStatement> thenBranch = asStatement(statement(ternary->second));
            std::unique_ptr<jsOpStatement> elseBranch = asStatement(statement(ternary->third));
            if (error)
                return nullptr;
            lastLine = node->line;
            return place(new jsOpIf(condition.release(), thenBranch.release(), elseBranch.release()), stamp);
        }
        case kWordWhile: {
            if (!binary)
                return nullptr;
            Node* test = binary->left;
            // A foldable false test such as while (0) gives no operation at all. A foldable true
            // test leaves the condition null.
            const bool constant = test && test->isFoldable();
            if (constant && !test->getConstant()->toBoolean())
                return nullptr;
            const Stamp stamp = claim(node);
            Op condition;
            if (!constant && !(condition = expression(test)))
                return error ? nullptr : (fail(Err::kSyntaxError, node), nullptr);
            std::unique_ptr<jsOpStatement> body = asStatement(statement(binary->right));
            if (error)
                return nullptr;
            lastLine = node->line;
            return place(new jsOpWhile(condition.release(), body.release()), stamp);
        }
        case kWordDo: {
            if (!binary || !binary->right)
                return fail(Err::kSyntaxError, node), nullptr;
            // The loop stands on the line of its while clause.
            const Stamp stamp = claim(binary->right);
            std::unique_ptr<jsOpStatement> body = asStatement(statement(binary->left));
            Op condition = expression(binary->right);
            if (!condition)
                return error ? nullptr : (fail(Err::kSyntaxError, node), nullptr);
            // Later statements compare their lines against the while clause's line.
            lastLine = binary->right->line;
            return place(new jsOpDo(condition.release(), body.release()), stamp);
        }
        case kWordFor:
            // for-in lists and assigns; a switch may ask a "===" method.
            refusePlain();
            return binary ? loop(binary) : nullptr;
        case kWordSwitch:
            refusePlain();
            return binary ? switchStatement(binary) : nullptr;
        case kWordTry:
            // The try case does not rule out a plain body here; tryStatement does that itself.
            return ternary ? tryStatement(ternary) : nullptr;
        case kWordWith: {
            refusePlain();
            // A with statement whose body is nothing gives no operation, and its object is not
            // evaluated.
            if (!binary || isEmptyStatement(binary->right))
                return nullptr;
            const Stamp stamp = claim(node);
            const size_t mark = declarations.size();
            Op object = expression(binary->left);
            if (!object)
                return error ? nullptr : (fail(Err::kSyntaxError, node), nullptr);
            // withDepth is raised for the body only, so names inside it resolve at run time (slot
            // -1) while the object expression still uses slots.
            withDepth++;
            std::unique_ptr<jsOpStatement> body = asStatement(statement(binary->right));
            withDepth--;
            if (error)
                return nullptr;
            // A body that gave no operation drops the object too, together with any declarations
            // made while generating it.
            if (!body) {
                discard(std::move(object), mark);
                return nullptr;
            }
            return place(new jsOpWith(object.release(), body.release()), stamp);
        }
        default:
            return nullptr;
    }
}

// A single non-block statement is treated as a list of one. currentList points at this list while
// its statements are generated, so hoisted declarations land here.
std::unique_ptr<jsOpStatement> jsCodeGen::statementList(Node* block) {
    if (!block || block->kind == Node::kEmpty || error)
        return nullptr;
    ListNode* nodes = isBlock(block) ? block->toListNode() : nullptr;
    auto list = std::make_unique<jsOpStatements>();
    jsOpStatements* saved = currentList;
    currentList = list.get();
    const i32 count = nodes ? nodes->length() : 1;
    for (i32 i = 0; i < count && !error; i++) {
        // Declarations that a statement's function expressions pushed are appended after that
        // statement, then removed from declarations.
        const size_t mark = declarations.size();
        Op op = statement(nodes ? nodes->getNode(i) : block);
        if (error)
            break;
        if (std::unique_ptr<jsOpStatement> s = asStatement(std::move(op)))
            list->appendStatement(s.release());
        for (size_t d = mark; d < declarations.size(); d++)
            list->appendDeclaration(declarations[d]);
        declarations.resize(mark);
    }
    currentList = saved;
    // A list with no statements and no hoisted functions gives null.
    if (error || (list->getStatementCount() == 0 && list->getHoistedCount() == 0))
        return nullptr;
    return std::unique_ptr<jsOpStatement>(list.release());
}

jsCodeGen::Op jsCodeGen::loop(BinaryNode* node) {
    Node* header = node->left;
    if (!header)
        return fail(Err::kSyntaxError, node), nullptr;
    // The loop claims its line before its header and body are generated.
    const Stamp stamp = claim(node);
    Op op;
    if (header->code == kOpIn || header->code == kWordIn || header->code == kForEach) {
        BinaryNode* forIn = header->toBinaryNode();
        if (!forIn || !forIn->left)
            return fail(Err::kSyntaxError, node), nullptr;
        const bool each = header->code == kForEach;
        Op object = expression(forIn->right);
        if (!object)
            return error ? nullptr : (fail(Err::kSyntaxError, node), nullptr);
        i32 slot;
        // A local target keeps its slot and name, and the slot may be -1. Any other target must be
        // a reference operation, or the loop is a syntax error.
        const bool local = isPlainName(forIn->left) && localSlot(forIn->left->code, slot);
        Op target;
        if (!local) {
            target = reference(forIn->left, false);
            if (!target || !target->asVariable())
                return error ? nullptr : (fail(Err::kSyntaxError, node), nullptr);
        }
        std::unique_ptr<jsOpStatement> body = asStatement(statement(node->right));
        if (error)
            return nullptr;
        if (local)
            op.reset(new jsOpForIn(nullptr, slot, forIn->left->code, object.release(), body.release(), each));
        else
            op.reset(new jsOpForIn(target.release(), -1, 0, object.release(), body.release(), each));
    } else if (TernaryNode* parts = header->toTernaryNode()) {
        // The counting form is tried first. A null result without an error means the header does
        // not match it, so the general form is generated instead.
        op = simpleFor(parts, node->right);
        if (!op && !error) {
            Op init = expression(parts->first);
            Op condition = expression(parts->second);
            Op update = expression(parts->third);
            std::unique_ptr<jsOpStatement> body = asStatement(statement(node->right));
            if (error)
                return nullptr;
            op.reset(new jsOpFor(init.release(), condition.release(), update.release(), body.release()));
        }
    } else {
        return fail(Err::kSyntaxError, node), nullptr;
    }
    if (error || !op)
        return nullptr;
    // Later statements compare their lines against the loop's own line.
    lastLine = node->line;
    jsOpStatement* statement = op.release()->asStatement();
    return place(statement, stamp);
}

// for (i = start; i < limit; i++ / i += step): the counting loop.
jsCodeGen::Op jsCodeGen::simpleFor(TernaryNode* header, Node* bodyNode) {
    BinaryNode* init = header->first ? header->first->toBinaryNode() : nullptr;
    // The counting form needs the header init to be a name = a numeric constant.
    if (!init || init->code != kOpAssign || !isPlainName(init->left) || !isConstantNumber(init->right))
        return nullptr;
    const DataPoolId name = init->left->code;
    BinaryNode* test = header->second ? header->second->toBinaryNode() : nullptr;
    // The test must compare that same name using one of the codes from kOpLess to kOpGreaterEqual,
    // which relies on the order of those codes.
    if (!test || test->code < kOpLess || test->code > kOpGreaterEqual || !isPlainName(test->left) ||
        test->left->code != name || !test->right)
        return nullptr;
    Node* update = header->third;
    LxCore::f64 step;
    // For example, for (k = 10; k >= 0; k -= 2) gives start 10 and step -2, and for (i = 0; i < n;
    // i++) gives start 0 and step 1.
    if (BinaryNode* add = update ? update->toBinaryNode() : nullptr) {
        if ((add->code != kOpAddAssign && add->code != kOpSubtractAssign) || !isPlainName(add->left) ||
            add->left->code != name || !isConstantNumber(add->right))
            return nullptr;
        step = add->right->getConstant()->toNumber();
        if (add->code == kOpSubtractAssign)
            step = -step;
    } else if (UnaryNode* inc = update ? update->toUnaryNode() : nullptr) {
        if (inc->code < kOpPreIncrement || inc->code > kOpPostDecrement || !isPlainName(inc->operand) ||
            inc->operand->code != name)
            return nullptr;
        step = inc->code == kOpPreIncrement || inc->code == kOpPostIncrement ? 1 : -1;
    } else {
        return nullptr;
    }
    const LxCore::f64 start = init->right->getConstant()->toNumber();
    i32 slot = -1;
    Op counter;
    // A real frame slot (0 or more) is used when there is one. Otherwise the counter is a
    // reference operation, and if it is not a reference the general form is used.
    if (!(localSlot(name, slot) && slot >= 0)) {
        slot = -1;
        counter = reference(init->left, false);
        if (!counter || !counter->asVariable())
            return nullptr;
    }
    // The limit is kept as an operation, not folded.
    Op limit = expression(test->right);
    if (!limit)
        return nullptr;
    std::unique_ptr<jsOpStatement> body = asStatement(statement(bodyNode));
    if (error)
        return nullptr;
    return Op(new jsOpSimpleFor(counter.release(), slot, start, limit.release(), step, test->code, body.release()));
}

jsCodeGen::Op jsCodeGen::switchStatement(BinaryNode* node) {
    const Stamp stamp = claim(node);
    Op discriminant = expression(node->left);
    if (!discriminant)
        return error ? nullptr : (fail(Err::kSyntaxError, node), nullptr);
    // new, not make_unique: the operand is released only once the
    // operation's memory is there.
    std::unique_ptr<jsOpSwitch> op(new jsOpSwitch(discriminant.release()));
    ListNode* clauses = node->right ? node->right->toListNode() : nullptr;
    for (i32 i = 0; clauses && i < clauses->length() && !error; i++) {
        BinaryNode* clause = clauses->getNode(i) ? clauses->getNode(i)->toBinaryNode() : nullptr;
        if (!clause)
            return fail(Err::kSyntaxError, node), nullptr;
        // Each clause's labels form one list, with a null entry where default stands. A clause
        // body that gives nothing is null, as for a clause that only falls through.
        auto group = std::make_unique<jsOpList>(false);
        ListNode* labels = clause->left ? clause->left->toListNode() : nullptr;
        for (i32 k = 0; labels && k < labels->length() && !error; k++) {
            Node* label = labels->getNode(k);
            if (label && label->code == kCaseDefault && label->kind == Node::kOperator) {
                group->append(nullptr);
                continue;
            }
            Op value = expression(label);
            if (!value)
                return error ? nullptr : (fail(Err::kSyntaxError, node), nullptr);
            group->append(value.release());
        }
        std::unique_ptr<jsOpStatement> body = statementList(clause->right);
        if (error)
            return nullptr;
        op->appendCase(group.release(), body.release());
    }
    if (error)
        return nullptr;
    return place(op.release(), stamp);
}

jsCodeGen::Op jsCodeGen::tryStatement(TernaryNode* node) {
    refusePlain();
    const Stamp stamp = claim(node);
    std::unique_ptr<jsOpStatement> block = statementList(node->first);
    struct Clause {
        DataPoolId name;
        Op condition;
        std::unique_ptr<jsOpStatement> body;
    };
    std::vector<Clause> clauses;
    ListNode* catches = node->second ? node->second->toListNode() : nullptr;
    // Only a function's own code outside with and catch: its frame has
    // slots, and no scope object stands in front of the clause's.
    const bool plainMayRun = inFunctionScope() && withDepth == 0 && !plainCatch && !GeneralBuild::on();
    // The position before the catch clauses is saved, so the plain body can be generated again at
    // the same lines.
    const i32 lineBefore = lastLine;
    const DataPoolId fileBefore = currentFile;
    // Catch clauses run with a scope object in front, so names inside them resolve at run time, as
    // inside with.
    withDepth++;
    for (i32 i = 0; catches && i < catches->length() && !error; i++) {
        TernaryNode* clause = catches->getNode(i) ? catches->getNode(i)->toTernaryNode() : nullptr;
        if (!clause || !clause->first) {
            fail(Err::kSyntaxError, node);
            break;
        }
        Clause c;
        c.name = clause->first->code;
        if (clause->second && clause->second->kind != Node::kEmpty)
            c.condition = expression(clause->second);
        c.body = statementList(clause->third);
        clauses.push_back(std::move(c));
    }
    withDepth--;
    std::unique_ptr<jsOpStatement> plainBody;
    std::vector<DataPoolId> plainNames;
    // Only a single unconditional catch with a body gets a second, plain version. catches is not
    // null here because clauses is not empty.
    if (plainMayRun && !error && clauses.size() == 1 && !clauses[0].condition && clauses[0].body) {
        Node* bodyNode = catches->getNode(0)->toTernaryNode()->third;
        plainBody = plainCatchBody(clauses[0].name, bodyNode, lineBefore, fileBefore, plainNames);
    }
    // The finally block comes after the second pass and continues from the line state that pass
    // restored.
    std::unique_ptr<jsOpStatement> finallyBlock = statementList(node->third);
    if (error)
        return nullptr;
    std::unique_ptr<jsOpTry> op(new jsOpTry(block.release(), finallyBlock.release()));
    for (Clause& c : clauses)
        op->appendCatch(c.name, c.condition.release(), c.body.release());
    // The plain body and the names it collected go to the operation together with the normal catch
    // clauses.
    if (plainBody)
        op->setPlainBody(plainBody.release(), plainNames);
    return place(op.release(), stamp);
}

std::unique_ptr<jsOpStatement> jsCodeGen::plainCatchBody(DataPoolId variable, Node* body, i32 lineBefore,
                                                         DataPoolId fileBefore, std::vector<DataPoolId>& names) {
    // The same statements at the same positions: the first making's marks
    // stand, and its list of lines has them already.
    const i32 lineAfter = lastLine;
    const DataPoolId fileAfter = currentFile;
    // The line list is cut back after the second pass, so that pass adds nothing to it.
    const size_t linesAfter = lines.size();
    PlainCatch plain;
    plain.variable = variable;
    // eval's symbol is interned so that note can refuse it.
    plain.evalName = pool().add("eval");
    // plainCatch points at this local only while the body is generated again, and it is cleared
    // before plain goes out of scope.
    plainCatch = &plain;
    lastLine = lineBefore;
    currentFile = fileBefore;
    std::unique_ptr<jsOpStatement> made = statementList(body);
    plainCatch = nullptr;
    lastLine = lineAfter;
    currentFile = fileAfter;
    lines.resize(linesAfter);
    // A refused body gives null, and the normal catch clause stands alone. An error here stays
    // recorded and fails the whole generation.
    if (plain.refused || error)
        return nullptr;
    names = std::move(plain.names);
    return made;
}

}  // namespace LxScript

namespace LxScript {

// ---------------------------------------------------------------------------
// E4X

// One part per element: markup as a constant (kind 0), an embedded
// expression list by where it stands (1 in a tag, 2 an attribute value,
// 3 element content).
jsCodeGen::Op jsCodeGen::xmlLiteral(ListNode* node) {
    // A missing list node is a syntax error.
    if (!node)
        return fail(Err::kSyntaxError, nullptr), nullptr;
    auto literal = std::make_unique<jsOpXMLConstant>();
    for (i32 i = 0; i < node->length() && !error; i++) {
        Node* part = node->getNode(i);
        if (!part)
            continue;
        // Markup that is plain text becomes a constant part of kind 0.
        if (part->kind == Node::kString && part->getConstant()) {
            literal->append(new jsOpConstant(*part->getConstant(), part->kind), 0);
            continue;
        }
        // Each embedded part is a comma list with its empty entries dropped. A part that gives no
        // list is a syntax error.
        std::unique_ptr<jsOpList> items = list(part->toListNode(), true, true);
        if (!items)
            return error ? nullptr : (fail(Err::kSyntaxError, part), nullptr);
        const i32 kind = part->kind == Node::kXMLTag ? 1 : part->kind == Node::kXMLAttribute ? 2 : 3;
        literal->append(items.release(), kind);
    }
    if (error)
        return nullptr;
    return Op(literal.release());
}

// ns::name: the namespace by its variable ("*": any), the local name by its
// symbol or, for an index, by its expression.
jsCodeGen::Op jsCodeGen::qualifiedName(Op base, BinaryNode* node, bool attribute) {
    if (!node || !node->left || !node->right)
        return fail(Err::kSyntaxError, node), nullptr;
    // A namespace other than "*" must be a reference operation, which is kept as its typed
    // pointer.
    const DataPoolId nsSymbol = node->left->code;
    std::unique_ptr<jsOpVariable> nsExpression;
    if (nsSymbol != kAnyNamespace) {
        Op ns = reference(node->left, false);
        if (!ns || !ns->asVariable())
            return error ? nullptr : (fail(Err::kSyntaxError, node->left), nullptr);
        nsExpression.reset(ns.release()->asVariable());
    }
    Op localExpression;
    DataPoolId localSymbol = 0;
    // Brackets give the local name by an expression; otherwise the local name is a fixed symbol.
    if (node->right->kind == Node::kArray) {
        ListNode* brackets = node->right->toListNode();
        localExpression = expression(brackets ? brackets->getNode(0) : nullptr);
        if (!localExpression)
            return error ? nullptr : (fail(Err::kSyntaxError, node->right), nullptr);
    } else {
        localSymbol = selectorId(node->right);
    }
    // base is null for a standalone ns::name and is the member's base for a.ns::name.
    return Op(new jsOpXMLQualifiedName(base.release(), nsSymbol, nsExpression.release(),
                                       localExpression.release(), localSymbol, attribute));
}

// a..sel: by name, qualified name or index expression; "@" sets the
// attribute flag.
jsCodeGen::Op jsCodeGen::descendants(BinaryNode* node) {
    if (!node || !node->left || !node->right)
        return fail(Err::kSyntaxError, node), nullptr;
    Op base = expression(node->left);
    if (!base)
        return error ? nullptr : (fail(Err::kSyntaxError, node), nullptr);
    Node* sel = node->right;
    bool attribute = false;
    // A leading @ is removed and sets the attribute flag; @ with no operand is a syntax error.
    if (sel->code == NodeCode::kAttribute && sel->toUnaryNode()) {
        attribute = true;
        sel = sel->toUnaryNode()->operand;
        if (!sel)
            return fail(Err::kSyntaxError, node), nullptr;
    }
    // A qualified name is generated without its own attribute flag; the flag is carried by the
    // descendants operation.
    if (sel->code == NodeCode::kQualifiedName && sel->toBinaryNode()) {
        Op name = qualifiedName(nullptr, sel->toBinaryNode(), false);
        if (!name)
            return nullptr;
        return Op(new jsOpXMLDescendants(base.release(), name.release()->asVariable(), nullptr, 0, attribute));
    }
    if (sel->kind == Node::kArray) {
        ListNode* brackets = sel->toListNode();
        Op index = expression(brackets ? brackets->getNode(0) : nullptr);
        if (!index)
            return error ? nullptr : (fail(Err::kSyntaxError, sel), nullptr);
        return Op(new jsOpXMLDescendants(base.release(), nullptr, index.release(), 0, attribute));
    }
    // A simple name or selector gives the descendants operation a fixed symbol, with no name or
    // index operation.
    if (sel->getOperandCount() == 0 && (sel->kind == Node::kName || sel->kind == Node::kSelector))
        return Op(new jsOpXMLDescendants(base.release(), nullptr, nullptr, selectorId(sel), attribute));
    // Any other selector falls back to the symbol NodeCode::kDescendants, with the attribute flag
    // cleared.
    return Op(new jsOpXMLDescendants(base.release(), nullptr, nullptr, NodeCode::kDescendants, false));
}

}  // namespace LxScript
