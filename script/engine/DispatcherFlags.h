// Row flags of the native class tables (PropEntry::flags). They are the low
// attribute bits of the slot a row becomes: a slot takes a row's flags
// within kRowAttributeBits and adds its own bits above (Property.h).
#pragma once
#include "core/Types.h"

namespace LxScript {

using LxCore::u32;

constexpr u32 kReadOnly = 0x1;              // writes are dropped (strict mode reports them)
constexpr u32 kDontEnum = 0x2;              // for-in and plain listings leave it out
constexpr u32 kDontDelete = 0x4;            // delete refuses it
constexpr u32 kNativeValue = 0x8;           // the native getter and setter run on every access, not once
constexpr u32 kStatic = 0x10;               // a member of the class object, not of instances
constexpr u32 kMethod = 0x20;               // reads as a function object that calls the handler
constexpr u32 kArgsToNumber = 0x40;         // object arguments become primitives (hint 0) before the call
constexpr u32 kArgsToString = 0x80;         // object arguments become primitives (hint 1, string)
constexpr u32 kThisToNumber = 0x100;        // the this value becomes a primitive (hint 0)
constexpr u32 kThisToString = 0x200;        // the this value becomes a primitive (hint 1, string)
constexpr u32 kInstancesOnly = 0x400;       // a this of another class is refused with error 26
constexpr u32 kWithdrawn = 0x800;           // hides a parent's row of the same name: not found, not listed
constexpr u32 kHidden = 0x1000;             // listed only when the listing asks for hidden members
constexpr u32 kKeepCached = 0x2000;         // the cached native value survives a collection
constexpr u32 kPutThroughLink = 0x4000;     // a changed object value is written back into its holder
constexpr u32 kRowAttributeBits = 0x7FFF;   // what a slot takes over from its row
// Above the attribute bits: what the engine may know of a row's handler.
constexpr u32 kPushRow = 0x8000;            // Array's push: a call site may append one value itself
constexpr u32 kPopRow = 0x10000;            // Array's pop: a call site may take the last value itself
constexpr u32 kConcatRow = 0x20000;         // String's concat: a call site may append simple values' texts itself
constexpr u32 kThisUnread = 0x40000;        // the handler never reads this: a conversion of it matters
                                            // only for what the conversion itself runs
constexpr u32 kQuietAnswer = 0x80000;       // for any this its class check lets in, called without
                                            // arguments: a primitive, no script run, no error, nothing changed
constexpr u32 kThisValueOnly = 0x100000;    // an instance method that reads its this only for its value
                                            // (internalValueOf) and keeps nothing of it: called on a
                                            // primitive of the class, it may get the primitive itself

// The usual combinations.
constexpr u32 kStaticMethod = kStatic | kMethod;            // a function of the class object
constexpr u32 kInstanceMethod = kMethod | kInstancesOnly;   // a method of the class's own instances
constexpr u32 kHiddenMethod = kHidden | kMethod;            // constructors, call entries, internal functions
constexpr u32 kFixedValue = kDontEnum | kDontDelete | kNativeValue;  // length and its like
constexpr u32 kReadOnlyValue = kFixedValue | kReadOnly;     // ... that scripts cannot write

}  // namespace LxScript
