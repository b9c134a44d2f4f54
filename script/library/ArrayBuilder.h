// A new Array that a built-in answers, its elements defined in order as they
// are made: no list in between to copy from.
#pragma once
#include "core/String.h"
#include "core/Variant.h"
#include "script/engine/Object.h"

namespace LxScript {

class RealEngine;

// The elements are defined as the engine defines those of a list it makes
// an array of (an object resolved by the engine first), each a unit of the
// engine's pollWork, so the running script's deadline holds while a long
// array is filled. The array is made with its first element, so a built-in
// that ends up answering something else makes none.
class ArrayBuilder {
public:
    explicit ArrayBuilder(RealEngine& engine) : engine(engine) {}
    ArrayBuilder(const ArrayBuilder&) = delete;
    ArrayBuilder& operator=(const ArrayBuilder&) = delete;

    // False: stop, an error is pending (the work was stopped, or the array
    // could not be made); the caller answers nothing then.
    bool add(const Variant& value);
    bool addText(const LxCore::String& text);
    bool addUndefined() { return add(Variant()); }
    u32 count() const { return next; }
    // The array, made now when nothing was added; null when it could not be.
    Object* array();
    // The array into result unless an error is pending.
    void answer(Variant& result);

private:
    RealEngine& engine;
    Variant made;                   // holds the array
    Object* target = nullptr;
    Variant text;                   // the text of addText, its String kept from one to the next
    u32 next = 0;
};

}  // namespace LxScript
