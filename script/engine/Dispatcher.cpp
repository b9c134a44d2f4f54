// Native class tables: registration, row lookup along the parent chain,
// listings and calls by name.
#include "script/engine/Dispatcher.h"

#include <cstring>

#include "core/ErrorCodes.h"
#include "script/engine/DispInfo.h"
#include "script/engine/Object.h"
#include "script/engine/Symbols.h"

namespace LxScript {

using LxCore::String;
namespace Err = LxCore::Err;

namespace {


// Every dispatcher of the process, in registration order; made with the
// first and freed with the last.
LxCore::TSimpleArray<Dispatcher>* allDispatchers = nullptr;

// The shared symbol pool that turns names into DataPoolIds. Class lookups and row lookups intern a
// name here and then compare ids, so they rely on the same text giving the same id.
DataPool& pool() { return DataPool::get(); }

// Makes a heap copy of the text, terminator included, so a row owns its signature apart from the
// registering PropEntry table. Null stays null, and ~PropEntryCopy frees the copy.
char* copyText(const char* text) {
    if (!text)
        return nullptr;
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(LxCore::Heap::alloc(n));
    std::memcpy(copy, text, n);
    return copy;
}

// Symbols from 1 to Sym::kLastOperator count as operators. The first such row registered in a
// table marks that table as having operators.
bool isOperatorSymbol(DataPoolId s) { return s >= 1 && s <= Sym::kLastOperator; }

// Whether a row may be listed under the filter (the object listing rules).
bool admits(const PropEntryCopy& row, i32 filter) {
    // Example: a visible, enumerable, read-only value row is admitted only if the filter has
    // 0x40000000, and a writable one needs 0x20000000. A method row needs 0x80000000 in place of
    // either. Hidden or don't-enum rows must also pass their own bit first.
    const u32 f = u32(filter);
    const u32 flags = u32(row.flags);
    if ((flags & kHidden) && !(f & 0x10000000))
        return false;
    if ((flags & kDontEnum) && !(f & 0x08000000))
        return false;
    if (flags & kMethod)
        return (f & 0x80000000) != 0;
    return (f & ((flags & kReadOnly) ? 0x40000000 : 0x20000000)) != 0;
}

// A row a listing that asks for no method, hidden or don't-enum row may
// still name (or, withdrawn, take back).
bool valueListed(u32 flags) { return (flags & kWithdrawn) || !(flags & (kMethod | kHidden | kDontEnum)); }

// The listing filter's bits that let rows other than valueListed ones in.
constexpr u32 kListsMoreThanValues = kListMethods | kListHidden | kListDontEnum;

// A linear scan that returns -1 when the id is absent. It serves both class lookup and listing
// deduplication, so a listing costs time quadratic in its length.
i32 indexOfSymbol(const LxCore::SimpleArray& ids, DataPoolId s) {
    for (i32 i = 0; i < ids.getCount(); i++)
        if (ids.get(i) == s)
            return i;
    return -1;
}

}  // namespace

// A missing argument list or index yields a function-static undefined Variant. Callers can read
// any index without checks, and the returned reference stays valid after the call.
const Variant& Arguments::argOf(u32 i) const {
    static const Variant undefined;
    const Variant* v = args ? args->get(i) : nullptr;
    return v ? *v : undefined;
}

// ---------------------------------------------------------------------------
// Rows and tables

PropEntryCopy::PropEntryCopy(Dispatcher* owner, DataPoolId symbol, i32 id, i32 flags,
                             Handler handler, const char* signatureText, NumberForm numbers)
    : owner(owner), symbol(symbol), id(id), flags(flags), handler(handler),
      signature(copyText(signatureText)), numbers(numbers) {}

// Goes through the main constructor so the signature text is copied again. Each copy then frees
// only its own.
PropEntryCopy::PropEntryCopy(const PropEntryCopy& other)
    : PropEntryCopy(other.owner, other.symbol, other.id, other.flags, other.handler,
                    other.signature, other.numbers) {}

PropEntryCopy::~PropEntryCopy() { LxCore::Heap::free(signature); }

TableEntry::TableEntry(Dispatcher* owner, DataPoolId classSymbol, const String& className)
    : owner(owner), classSymbol(classSymbol) {
    // An object reference with identity 0 and no native data stands for the whole class.
    // findProperty passes it to hasProperty when members are made up.
    classReference.setObjectReference(0, className, nullptr);     // any object of the class
}

// names only points into rows, so deleting rows and the five special slots frees every row exactly
// once.
TableEntry::~TableEntry() {
    for (i32 i = 0; i < rows.getCount(); i++)
        delete rows.get(i);
    for (PropEntryCopy* row : {constructorRow, callRow, indexRow, numberRow, nameRow})
        delete row;
}

// Returns the slot's address so registerRow can fill an empty slot in place. Rows kept here are
// never in rows or names, so listings never show them. The class's own symbol is the constructor
// slot.
PropEntryCopy** TableEntry::specialRow(DataPoolId symbol) {
    if (symbol == Sym::kEmpty)
        return &callRow;
    if (symbol == Sym::kIndexEntry)
        return &indexRow;
    if (symbol == Sym::kNumberEntry)
        return &numberRow;
    if (symbol == Sym::kNameEntry)
        return &nameRow;
    if (symbol == classSymbol)
        return &constructorRow;
    return nullptr;
}

DispatcherData::DispatcherData(const char* text) : name(text) {}

// The data owns its tables and its class-name strings; parent and lastTable are only references.
DispatcherData::~DispatcherData() {
    for (i32 i = 0; i < tables.getCount(); i++)
        delete tables.get(i);
    for (i32 i = 0; i < classNames.getCount(); i++)
        delete classNames.get(i);
}

// ---------------------------------------------------------------------------
// Life

std::atomic<LxCore::u64> Dispatcher::changes{1};

// A null name becomes "All". If adding to the shared list throws, data is freed here, because the
// destructor does not run for a constructor that throws.
Dispatcher::Dispatcher(const char* name) : data(new DispatcherData(name ? name : "All")) {
    noteChange();
    LxCore::GlobalLockGuard guard(LxCore::kDispatcherLock);
    try {
        if (!allDispatchers)
            allDispatchers = new LxCore::TSimpleArray<Dispatcher>;
        allDispatchers->add(this);
    } catch (...) {
        delete data;
        throw;
    }
}

// Unlinks under the lock. The last dispatcher to go frees the shared list, and a later constructor
// makes it again. userData is deleted only when it is owned.
Dispatcher::~Dispatcher() {
    noteChange();
    {
        LxCore::GlobalLockGuard guard(LxCore::kDispatcherLock);
        if (allDispatchers) {
            allDispatchers->remove(this);
            if (allDispatchers->getCount() == 0) {
                delete allDispatchers;
                allDispatchers = nullptr;
            }
        }
    }
    if (ownsUserData)
        delete userData;
    delete data;
}

// Copies the list under kDispatcherLock, so the caller walks a snapshot and not the shared array.
void Dispatcher::getAll(LxCore::TSimpleArray<Dispatcher>& out) {
    LxCore::GlobalLockGuard guard(LxCore::kDispatcherLock);
    if (allDispatchers)
        out = *allDispatchers;
    else
        out.setCount(0);
}

// Passing the current pointer again never deletes it; only the ownership flag changes. Example:
// setUserData(p, true) then setUserData(p, false) leaves p alive and no longer owned.
void Dispatcher::setUserData(UserData* user, bool own) {
    if (ownsUserData && userData != user)
        delete userData;
    userData = user;
    ownsUserData = own;
}

// ---------------------------------------------------------------------------
// Classes

void Dispatcher::addClass(const String& name) {
    // Duplicate names are ignored. The string is added before the symbol, so classNames and
    // classSymbols stay index-aligned, and a failed add leaves both untouched.
    const DataPoolId symbol = pool().add(name.chars());
    if (isClass(symbol))
        return;
    auto* copy = new String(name);
    try {
        data->classNames.add(copy);
    } catch (...) {
        delete copy;
        throw;
    }
    data->classSymbols.add(symbol);
    noteChange();
}

void Dispatcher::addClass(const char* name) { addClass(String(name)); }

// When classNames holds no entry at the index, a function-static empty String is returned.
const String& Dispatcher::getClass(i32 index) const {
    static const String empty;
    const String* name = data->classNames.get(index);
    return name ? *name : empty;
}

i32 Dispatcher::getClassCount() const { return data->classSymbols.getCount(); }

// A class's id is its interned symbol. Index 0 is the class used by registrations without a class
// name and by parent lookups.
i32 Dispatcher::getClassID(i32 index) const { return i32(data->classSymbols.get(index)); }

bool Dispatcher::isClass(i32 symbol) const { return indexOfSymbol(data->classSymbols, symbol) >= 0; }

// Interning is a side effect: asking about an unknown name still adds it to the pool.
bool Dispatcher::isClass(const String& name) const { return isClass(pool().add(name.chars())); }

bool Dispatcher::isClass(const char* name) const { return isClass(pool().add(name)); }

const String& Dispatcher::getName() const { return data->name; }

// Walks up from the proposed parent and refuses if this dispatcher is found, which keeps the chain
// acyclic. Example: after B.subClass(A), A.subClass(B) finds A on B's chain and returns false;
// A.subClass(A) fails too. A successful call replaces any earlier parent.
bool Dispatcher::subClass(Dispatcher& parent) {
    for (Dispatcher* d = &parent; d; d = d->data->parent)
        if (d == this)
            return false;
    data->parent = &parent;
    noteChange();
    return true;
}

// True if any dispatcher on the chain, itself included, has dynamicMembers set.
bool Dispatcher::makesUpMembers() const {
    for (const Dispatcher* d = this; d; d = d->data->parent)
        if (d->dynamicMembers)
            return true;
    return false;
}

Dispatcher* Dispatcher::getParent() const { return data->parent; }

// ---------------------------------------------------------------------------
// Registration

TableEntry* Dispatcher::tableFor(DataPoolId classSymbol, const String& className) {
    // Keeps one table per class symbol and makes it on first registration.
    for (i32 i = 0; i < data->tables.getCount(); i++)
        if (data->tables.get(i)->classSymbol == classSymbol)
            return data->tables.get(i);
    auto* table = new TableEntry(this, classSymbol, className);
    try {
        data->tables.add(table);
    } catch (...) {
        delete table;
        throw;
    }
    noteChange();
    return table;
}

// The first registration of a name wins: a row already there stays.
PropEntryCopy* Dispatcher::registerRow(TableEntry& table, DataPoolId symbol, const PropEntry& row) {
    // A special slot is filled once; later rows for the same symbol return the row already there.
    PropEntryCopy** special = table.specialRow(symbol);
    if (special) {
        if (!*special) {
            *special = new PropEntryCopy(this, symbol, row.id, row.flags, row.handler,
                                         row.signature, row.numbers);
            noteChange();
        }
        return *special;
    }
    if (auto* existing = static_cast<PropEntryCopy*>(table.names.get(symbol)))
        return existing;
    auto* copy = new PropEntryCopy(this, symbol, row.id, row.flags, row.handler, row.signature, row.numbers);
    try {
        table.rows.add(copy);
    } catch (...) {
        delete copy;
        throw;
    }
    // The name map is updated only after rows has taken ownership, so a throw leaves neither
    // holding the copy.
    table.names.put(symbol, copy);
    // valueRows counts rows a plain value listing could name; getRowIDs uses it to skip whole
    // chains early.
    if (valueListed(u32(copy->flags)))
        table.valueRows++;
    noteChange();
    // operatorTables counts this dispatcher's tables holding operators, so hasOperators can skip
    // it cheaply. Object is told once per table.
    if (isOperatorSymbol(symbol) && !table.hasOperators) {
        table.hasOperators = 1;
        data->operatorTables++;
        Object::noteOperatorsPossible();
    }
    return copy;
}

void Dispatcher::registerProperties(i32, const PropEntry* table, const String& className) {
    // A table is read until the first row with a null name. An empty class name means the
    // dispatcher's first class, and with no classes the registration is dropped.
    if (!table)
        return;
    String name = className;
    DataPoolId classSymbol;
    if (name.isEmpty()) {
        if (getClassCount() == 0)
            return;
        name = getClass(0);
        classSymbol = getClassID(0);
    } else {
        classSymbol = pool().add(name.chars());
        addClass(name);
    }
    TableEntry* entry = tableFor(classSymbol, name);
    for (const PropEntry* row = table; row->name; row++)
        registerRow(*entry, pool().add(row->name), *row);
    // The table just filled becomes the one-entry cache that getTable checks first.
    data->lastTable = entry;
    data->lastClass = classSymbol;
}

void Dispatcher::registerProperties(i32 unused, const PropEntry* table, const char* className) {
    registerProperties(unused, table, String(className));
}

void Dispatcher::registerProperties(i32 unused, const PropEntry* table) {
    registerProperties(unused, table, String());
}

void Dispatcher::addProperties(i32 unused, const PropEntry* table, const char* className) {
    registerProperties(unused, table, String(className));
}

// ---------------------------------------------------------------------------
// Lookup

const TableEntry* Dispatcher::getTable(i32 classId) {
    // Serves repeated lookups of one class from the cache. A miss is not cached, so an unknown
    // class scans every time.
    if (data->lastTable && data->lastClass == classId)
        return data->lastTable;
    for (i32 i = 0; i < data->tables.getCount(); i++) {
        TableEntry* t = data->tables.get(i);
        if (t->classSymbol == classId) {
            data->lastTable = t;
            data->lastClass = classId;
            return t;
        }
    }
    return nullptr;
}

const PropInfo* Dispatcher::findProperty(i32 classId, i32 symbol, LxCore::Root* nativeData,
                                         bool special, bool isStatic) {
    // The cast is needed because a made-up member is registered into the table during lookup.
    auto* table = const_cast<TableEntry*>(getTable(classId));
    const PropEntryCopy* row = nullptr;
    if (table) {
        if (special) {
            PropEntryCopy** slot = table->specialRow(symbol);
            row = slot ? *slot : nullptr;
        } else {
            const PropEntry* made = nullptr;
            // With dynamicMembers set, hasProperty is asked on every lookup, even for names
            // already registered. A row it returns goes through registerRow, where the first
            // registration wins.
            if (dynamicMembers) {
                Variant name;
                pool().getValue(symbol, name);
                made = hasProperty(table->classReference, name, false);
            }
            row = made ? registerRow(*table, symbol, *made)
                       : static_cast<const PropEntryCopy*>(table->names.get(symbol));
        }
        // A withdrawn row hides the name outright: the parent is not consulted.
        if (row && row->isWithdrawn())
            return nullptr;
        // A row of the other staticness counts as absent, so lookup falls through to the parent.
        if (row && row->isStatic() != isStatic)
            row = nullptr;
    }
    // The parent is searched under its own first class, and only for instance rows.
    if (!row && data->parent)
        return data->parent->findProperty(data->parent->getClassID(0), symbol, nativeData, special,
                                          false);
    return row;
}

// The base makes up no members; get and put below just defer to the parent.
const PropEntry* Dispatcher::hasProperty(const Variant&, const Variant&, bool) { return nullptr; }

void Dispatcher::getEnumNames(const Variant&, LxCore::TSimpleArray<String>&) {}

void Dispatcher::get(Arguments& args) {
    if (data->parent)
        data->parent->get(args);
}

void Dispatcher::put(Arguments& args) {
    if (data->parent)
        data->parent->put(args);
}

// A null handler does nothing and raises no error.
void Dispatcher::call(Arguments& args, Handler handler) {
    if (handler)
        handler(args);
}

bool Dispatcher::hasDotProperties(i32 classId) {
    // Every dispatcher on the chain is asked about the same classId, unlike listings, which use an
    // ancestor's first class.
    for (Dispatcher* d = this; d; d = d->data->parent)
        if (const TableEntry* t = d->getTable(classId))
            if (t->hasDotRows())
                return true;
    return false;
}

// Asked on every comparison of objects: a dispatcher without operator rows
// answers before its table is looked up.
bool Dispatcher::hasOperators(i32 classId) {
    for (Dispatcher* d = this; d; d = d->data->parent) {
        // Skips dispatchers with no operator tables before any table lookup.
        if (!d->data->operatorTables)
            continue;
        if (const TableEntry* t = d->getTable(classId))
            if (t->hasOperators)
                return true;
    }
    return false;
}

LxCore::ClassInfo* Dispatcher::getClassInfo(const String& className) {
    // Unknown class names yield null. The info object refers to this dispatcher and the class
    // symbol.
    if (!isClass(className))
        return nullptr;
    return new DispClassInfo(*this, pool().add(className.chars()));
}

// ---------------------------------------------------------------------------
// Listings

// The dispatcher and its parents, itself first: on the stack for a chain of
// kInlineChain or fewer (a class and a parent or two, as every listing walks
// it), in longer past that. The count of them.
u32 Dispatcher::collectChain(Dispatcher** inPlace, LxCore::TSimpleArray<Dispatcher>& longer) {
    u32 depth = 0;
    // Example with a chain of kInlineChain+1: on reaching depth kInlineChain the stack entries are
    // copied into longer, then the last dispatcher is appended, so longer holds the whole chain in
    // order. Shorter chains leave longer empty.
    for (Dispatcher* d = this; d; d = d->data->parent, depth++) {
        if (depth == kInlineChain)
            for (u32 k = 0; k < kInlineChain; k++)
                longer.add(inPlace[k]);
        if (depth < kInlineChain)
            inPlace[depth] = d;
        else
            longer.add(d);
    }
    return depth;
}

// The tables of the class along the chain, the farthest ancestor first (an
// ancestor's is that of its first class).
template <class Visit>
void Dispatcher::forEachTable(i32 classId, Visit visit) {
    Dispatcher* inPlace[kInlineChain];
    LxCore::TSimpleArray<Dispatcher> longer;
    const u32 depth = collectChain(inPlace, longer);
    // Walks backwards, so ancestors' rows come first and a nearer withdrawn row can remove them.
    // Dispatchers without classes contribute nothing.
    for (u32 c = depth; c-- > 0;) {
        Dispatcher* d = depth > kInlineChain ? longer.get(i32(c)) : inPlace[c];
        if (d->getClassCount() == 0)
            continue;
        if (const TableEntry* t = d->getTable(d == this ? classId : d->getClassID(0)))
            visit(*t);
    }
}

// Their rows, each table's in registration order.
template <class Visit>
void Dispatcher::forEachRow(i32 classId, Visit visit) {
    forEachTable(classId, [&](const TableEntry& t) {
        for (i32 i = 0; i < t.rows.getCount(); i++)
            visit(*t.rows.get(i));
    });
}

void Dispatcher::getProperties(i32 classId, i32, LxCore::TSimpleArray<const PropInfo>& out) {
    // Example: a parent registers "x" and the child registers "x" withdrawn; the child's row
    // removes the first "x" already listed, so the result lacks it. Two non-withdrawn "x" rows
    // both appear.
    out.setCount(0);
    forEachRow(classId, [&](const PropEntryCopy& row) {
        if (!row.isWithdrawn()) {
            out.add(&row);
            return;
        }
        for (i32 k = 0; k < out.getCount(); k++) {
            if (out.get(k)->symbol == row.symbol) {
                out.removeAt(k);
                return;
            }
        }
    });
}

bool Dispatcher::isBuiltInListingClass() const {
    // The built-in listing classes are the symbols from Sym::kArray to Sym::kString, plus the one
    // named "global".
    const DataPoolId first = getClassID(0);
    return (first >= Sym::kArray && first <= Sym::kString) || first == pool().add("global");
}

void Dispatcher::getEnumerableProperties(const Variant& object, LxCore::SimpleArray& ids,
                                         i32 filter) {
    ids.setCount(0);
    // Filter bit 0x02000000 makes built-in classes list nothing at all.
    if ((u32(filter) & 0x02000000) && isBuiltInListingClass())
        return;
    if (object.getType() != Variant::kScriptObject || !objectOf(object))
        return;
    const DataPoolId classSymbol = objectOf(object)->getClassID();
    // getEnumNames is consulted only when this dispatcher has the object's class. A non-empty
    // answer replaces the row listing, and its strings are deleted once interned.
    if (getTable(classSymbol)) {
        LxCore::TSimpleArray<String> names;
        getEnumNames(object, names);
        if (names.getCount() > 0) {
            for (i32 i = 0; i < names.getCount(); i++) {
                ids.add(pool().add(names.get(i)->chars()));
                delete names.get(i);
            }
            return;
        }
    }
    getRowIDs(classSymbol, ids, filter);
}

void Dispatcher::getRowIDs(i32 classId, LxCore::SimpleArray& ids, i32 filter) {
    // A filter asking for values only stops here when no table on the chain holds a value row.
    if (!(u32(filter) & kListsMoreThanValues)) {
        bool any = false;
        forEachTable(classId, [&](const TableEntry& t) { any = any || t.valueRows > 0; });
        if (!any)
            return;
    }
    // Bit 0x01000000 lists static rows instead of instance rows; the two never mix.
    const bool wantStatic = (u32(filter) & 0x01000000) != 0;
    forEachRow(classId, [&](const PropEntryCopy& row) {
        // Appends to ids without clearing it, so entries already there count as listed. A name
        // keeps its first position, and a withdrawn row removes it.
        const i32 at = indexOfSymbol(ids, row.symbol);
        if (row.isWithdrawn()) {
            if (at >= 0)
                ids.removeAt(at);
        } else if (at < 0 && row.isStatic() == wantStatic && admits(row, filter)) {
            ids.add(row.symbol);
        }
    });
}

// ---------------------------------------------------------------------------
// Calls by name

void Dispatcher::call(Arguments& args, const char* name) {
    // The explicit name wins, then args.name, then an empty Variant.
    Variant nameValue = name ? Variant(name) : args.name ? *args.name : Variant();
    String nameText = nameValue.toString();
    String className;
    // The class comes from the this object, or else from the this value's text.
    if (args.thisValue && args.thisValue->getType() == Variant::kScriptObject &&
        objectOf(*args.thisValue))
        objectOf(*args.thisValue)->getClassName(className);
    else if (args.thisValue)
        className = args.thisValue->toString();
    // A name that is itself a class makes nameSymbol equal classSymbol, so the special lookup
    // below finds the constructor row.
    if (isClass(nameText))
        className = nameText;
    // record.name points at the local nameValue, so it is valid only during this call.
    Arguments record = args;
    record.dispatcher = this;
    record.name = &nameValue;
    const DataPoolId classSymbol = pool().add(className.chars());
    const DataPoolId nameSymbol = pool().add(nameText.chars());
    LxCore::Root* native = nullptr;
    if (args.thisValue && args.thisValue->getType() == Variant::kScriptObject &&
        objectOf(*args.thisValue))
        native = objectOf(*args.thisValue)->getNativeData();
    const PropInfo* row =
        findProperty(classSymbol, nameSymbol, native, nameSymbol == classSymbol, false);
    if (row && row->handler) {
        call(record, row->handler);
        return;
    }
    // The object as an unbound reference: its identity, class name and data.
    Variant self;
    self.setObjectReference(args.thisValue ? u32(args.thisValue->toInt()) : 0, className, native);
    // The fallback asks hasProperty twice, with false and then true, and runs the first handler
    // returned.
    for (bool second : {false, true}) {
        const PropEntry* made = hasProperty(self, nameValue, second);
        if (made && made->handler) {
            call(record, made->handler);
            return;
        }
    }
    // With no handler found, an engine gets kNotAFunction naming the function; without an engine
    // the call fails silently.
    if (args.engine)
        args.engine->setError(Err::kNotAFunction, nameText, -1, false);
}

}  // namespace LxScript
