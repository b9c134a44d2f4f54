// Native methods whose call a call site makes itself, without the
// handler's record and argument array: what the site may do and the guard
// it passes first. The site decides when it is made whether to ask
// (never under GeneralBuild); the answer is the handler's own.
#pragma once
#include "script/engine/Function.h"

namespace LxScript::natives {

// a.push(value) with Array's own push (DispatcherFunction::pushesInPlace)
// on an array whose store takes the value (Object::pushValue): result is
// the new length. The value is read already and nothing runs here. False,
// nothing done, when the handler must run.
inline bool pushInPlace(DispatcherFunction& push, Object& receiver, const Variant& value, Variant& result) {
    if (!push.pushesInPlace())
        return false;
    DispatcherLock lock(push.getReachedThrough());
    return receiver.pushValue(value, result);
}

// a.pop() with Array's own pop (DispatcherFunction::popsInPlace) on an
// array whose last element holds a value (Object::popValue): result is that
// value. False, nothing done, when the handler must run.
inline bool popInPlace(DispatcherFunction& pop, Object& receiver, Variant& result) {
    if (!pop.popsInPlace())
        return false;
    DispatcherLock lock(pop.getReachedThrough());
    return receiver.popValue(result);
}

// Whether a call of native with count arguments may take its number form
// (DispatcherFunction::numberForm) once they are numbers: a unary form for
// one, a binary one for two, on a valid function.
inline bool takesNumbers(const DispatcherFunction& native, u32 count) {
    const NumberForm& form = native.numberForm();
    return (count == 1 ? form.unary != nullptr : count == 2 && form.binary != nullptr) && native.isValidByte();
}

// The form's answer for the arguments' numbers, which is the handler's;
// nothing runs.
inline LxCore::f64 answerNumbers(const DispatcherFunction& native, const LxCore::f64* numbers, u32 count) {
    const NumberForm& form = native.numberForm();
    return count == 1 ? form.unary(numbers[0]) : form.binary(numbers[0], numbers[1]);
}

}  // namespace LxScript::natives
