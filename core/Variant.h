// The core's one value type: a tagged value that owns what it holds and keeps
// a lazily built text form beside it.
#pragma once
#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#include <cstring>
#include <new>

#include "core/Heap.h"
#include "core/ScriptObjectHooks.h"
#include "core/String.h"
#include "core/Types.h"

namespace LxCore {

class Array;
class FileSpec;
class LiveObject;
class RegExp;
struct Point;
struct Rect;
class UnitValue;

class Variant : public Root {
public:
    // Types 0 to 4 are simple: nothing is held beyond the text.
    enum Type : u32 {
        kUndefined = 0,
        kNull = 1,
        kBoolean = 2,
        kNumber = 3,
        kString = 4,
        kScriptObject = 5,
        kLiveObject = 6,
        kPoint = 7,
        kRect = 8,
        kArray = 9,
        kFileSpec = 10,
        kRegExp = 11,
        kUnitValue = 12,
    };

    // Flag bits 0 to 8 describe the value and go with every change of it;
    // bits 9 to 15 belong to the Variant as a slot and survive every change.
    static constexpr u16 kFinite = 1;
    static constexpr u16 kInt32 = 2;               // integral, in the signed 32-bit range
    static constexpr u16 kUInt32 = 4;              // integral, in the unsigned 32-bit range
    static constexpr u16 kNaN = 8;
    static constexpr u16 kInfinity = 16;
    static constexpr u16 kNegativeInfinity = 32;
    static constexpr u16 kNegativeZero = 64;
    static constexpr u16 kNumberClassMask = 0x7F;  // 0: not computed yet
    static constexpr u16 kNumberFlagsComputed = 0x80;
    static constexpr u16 kNumberFlags = kNumberClassMask | kNumberFlagsComputed; // what a copy of a value carries
    static constexpr u16 kTextCurrent = 0x100;     // the text is the number's decimal text
    static constexpr u16 kLockedReference = 0x200; // a held script object also counts a lock
    static constexpr u16 kValueFlags = 0x1FF;
    static constexpr u16 kSlotFlags = 0xFE00;

    // The class id of RegExp objects, whose internal value getRegExp reads.
    static constexpr u32 kRegExpClassID = 0x20000091;

    // What compare answers when either side is NaN.
    static constexpr i32 kUnordered = 0x7FFFFFFF;

    Variant() {}
    Variant(bool value);
    Variant(i32 value);
    Variant(f64 value);
    Variant(const String& value);
    Variant(const char* value);                    // Latin-1
    Variant(ScriptObject& object);
    explicit Variant(ScriptObject* object);        // null: null
    Variant(u32 id, const String& className, Root* data);  // an unbound object reference
    Variant(LiveObject& object, u32 id);           // its text starts as the class name
    Variant(const Variant& other);
    // A move takes everything, text included, and leaves the source
    // undefined; a move assignment of a simple value over a simple value
    // only copies it. Slot flags stay with their Variants, and so do the
    // lock counts they stand for.
    Variant(Variant&& other) noexcept;
    explicit Variant(const Variant* other);        // null: undefined
    // A script object goes in place; what is left then (a text, a record,
    // or whatever a finalize that reached this Variant left) goes in
    // destroy.
    ~Variant() {
        if (type < kScriptObject && !hasText())
            return;
        if (dropsInPlace())
            dropObjectInPlace(kUndefined, 0, Payload());
        if (type >= kScriptObject || hasText())
            destroy();
    }

    // Simple values over simple values (the interpreter's common case) are
    // copied in place, and so is a script object over a simple value or
    // another script object; everything else goes through assign.
    Variant& operator=(const Variant& source) {
        if (source.type < kString && type < kScriptObject) {
            setSimple(source.type, u16(source.flags & kNumberFlags), source.payload);
            return *this;
        }
        if (holdsBoundObject(source) && holdObjectOf(source))
            return *this;
        assign(source);
        return *this;
    }
    Variant& operator=(Variant&& source) noexcept {
        if (source.type < kString && type < kScriptObject) {
            setSimple(source.type, u16(source.flags & kNumberFlags), source.payload);
            return *this;
        }
        if (holdsBoundObject(source) && takeObjectFrom(source))
            return *this;
        return moveFrom(source);
    }
    // A narrow move for a caller that knows source holds a bound script
    // object: the reference changes holders, as the move assignment moves
    // it, when this Variant holds a simple value or a script object and
    // neither side counts a lock. False: nothing was done.
    [[gnu::always_inline]] bool takeObjectFrom(Variant& source) {
        if (type > kScriptObject || ((flags | source.flags) & kLockedReference) || this == &source)
            return false;
        moveObjectInPlace(source);
        return true;
    }
    // The same for a copy: a reference taken.
    [[gnu::always_inline]] bool holdObjectOf(const Variant& source) {
        if (type > kScriptObject || (flags & kLockedReference))
            return false;
        copyObjectInPlace(source);
        return true;
    }
    // Whether copying other here would leave this Variant as it is: both
    // hold the same bound script object with the same value fields, and
    // this one counts no lock.
    bool holdsSameObject(const Variant& other) const {
        return type == kScriptObject && object && object == other.object && other.type == kScriptObject &&
               payload.pointer == other.payload.pointer && id == other.id &&
               ((flags ^ other.flags) & kNumberFlags) == 0 && !(flags & kLockedReference);
    }
    // operator= onto a Variant just given out by a slot block (undefined,
    // no slot flags, no id, no object held): nothing old to test or drop.
    [[gnu::always_inline]] void copyOntoFresh(const Variant& source) {
        if (source.type < kString) {
            type = source.type;
            flags = u16(source.flags & kNumberFlags);
            payload = source.payload;
            return;
        }
        if (holdsBoundObject(source)) {
            ++source.object->counts.references;
            type = kScriptObject;
            flags = u16(source.flags & kNumberFlags);
            payload = source.payload;
            object = source.object;
            id = source.id;
            return;
        }
        assign(source);
    }
    void clear() {                                 // undefined; the text String stays for reuse
        if (type < kScriptObject)
            setSimple(kUndefined, 0, Payload());
        else
            releaseValue();
    }
    // Undefined, and the String kept for reuse lets its text go too when
    // others hold it: a value given back for good keeps no string's buffer
    // shared, so that the string's holder may still grow it in place.
    void clearAll() {
        clear();
        letSharedTextGo();
    }
    // clearAll, then no slot flags: a value given back for reuse. A simple
    // value, or a script object held without a lock, is done in one step;
    // the Variant stands undefined before the reference goes.
    // A text others hold goes with its String, so that copyOntoFresh finds
    // no String to replace.
    void clearForReuse() {
        const bool simple = type < kScriptObject;
        if (simple ? object != nullptr : !dropsInPlace()) {
            clearAll();
            setSlotFlags(0);
            return;
        }
        ScriptObject* const old = simple ? nullptr : object;
        object = nullptr;
        type = kUndefined;
        flags = 0;
        payload = Payload();
        id = 0;
        if (hasText() && textOf().hasOtherHolders())
            dropText();
        if (old)
            dropReference(*old);
    }
    bool operator==(const Variant& other) const;   // strict: no conversion
    bool operator!=(const Variant& other) const { return !(*this == other); }
    i32 compare(const Variant& other) const;       // -1, 0, 1 or kUnordered

    Type getType() const { return Type(type); }
    u16 getFlags() const { return flags; }
    // Turning kLockedReference on or off while a script object is held
    // raises or lowers its lock count to match.
    void setSlotFlags(u16 slotFlags) {
        if (object)
            setSlotFlagsHolding(slotFlags);
        else
            flags = u16((flags & kValueFlags) | (slotFlags & kSlotFlags));
    }

    void setNull() { becomeSimple(kNull, 0); }
    // The operators' results: a simple value over a simple value where the
    // setter is; a number over anything held is given back out of line, a
    // boolean (a comparison's answer, often over an object) in place.
    [[gnu::always_inline]] void setBool(bool value) {
        if (type < kScriptObject)
            setSimple(kBoolean, 0, Payload{.boolean = u8(value ? 1 : 0)});
        else
            becomeSimple(kBoolean, 0, Payload{.boolean = u8(value ? 1 : 0)});
    }
    [[gnu::always_inline]] void setNumber(f64 value) { numberOverSimple(0, value); }
    [[gnu::always_inline]] void setInt(i32 value) { numberOverSimple(kInt32, f64(value)); }
    [[gnu::always_inline]] void setUInt(u32 value) {
        numberOverSimple(value <= 0x7FFFFFFF ? kInt32 | kUInt32 : kUInt32, f64(value));
    }
    void setNaN();
    void setInfinity();
    void setNegativeInfinity();
    void setNegativeZero();
    void setString(const String& value);
    void setString(const char* value);             // Latin-1
    void setString(const unit* value);             // up to the terminating 0
    // A string: a followed by b (String::setConcatenation on this Variant's
    // own text, so either may be that text).
    void setConcatenation(const String& a, const String& b);

    // Values that hold a resource. Each builds the new value before it gives
    // the old one back, so the source may live inside the old value. Without
    // installed script-object hooks the object setters make the Variant null.
    void setObject(ScriptObject& value) {
        if (holdsInPlace()) {
            if (type != kScriptObject || object != &value)
                holdObjectInPlace(value, Payload(), 0, 0);
        } else {
            setObjectGenerally(value);
        }
    }
    void setObject(ScriptObject* value) {         // null: null
        if (value)
            setObject(*value);
        else
            setNull();
    }
    void setObjectReference(u32 id, const String& className, Root* data);
    void setLiveObject(LiveObject& object, u32 id);
    void setLiveObject(LiveObject* object, u32 id);    // null: null
    void setArray(const Array& value);
    void setFileSpec(const FileSpec& value);
    void setRegExp(const RegExp& value);
    void setRect(const Rect& value);
    void setUnitValue(const UnitValue& value);

    // Typed access: null (false) for any other type, and null too when the
    // record could not be allocated.
    ScriptObject* getObject() const {             // a bound script object
        return type == kScriptObject ? object : nullptr;
    }
    u32 getID() const { return id; }               // an object reference's or live object's id
    Point* getPoint() const;
    Rect* getRect() const;
    Array* getArray() const;
    const FileSpec* getFileSpec() const;           // also a File or Folder object's
    const RegExp* getRegExp() const;               // also a RegExp object's value
    LiveObject* getLiveObject() const;             // also a script object's attached one
    UnitValue* getUnitValue() const;               // also a live object's 'unVA'
    Root* getNativeData() const;
    void setNativeData(Root* data);
    bool isObjectReference() const;                // type 5, no object, a data pointer
    bool isValidObject() const;

    // The class of the value toNumber gives.
    bool isFinite() const;                         // negative zero included
    bool isNaN() const;
    bool isNegativeZero() const;
    void updateNumberClass() const;
    void updateNumberFlags() const;

    // Conversions. The text form lives in the Variant: a number's decimal
    // text is built once and kept until the value changes.
    void makeString(u32 radix) const;
    const String* getText() const { return hasText() ? &textOf() : nullptr; }  // as makeString left it; null until made
    static const String* asString(const Variant& value);
    // A string's own text, for its holder to change in place (an append
    // that lets go of it first); null for any other type.
    String* stringText() { return type == kString ? &textString() : nullptr; }
    String toString() const;
    void toString(String& out) const;
    const String* toNumberString(i32 mode, i32 digits) const;
    f64 toNumber() const { return type == kNumber ? payload.number : convertToNumber(); }
    bool toBoolean() const { return type == kBoolean ? payload.boolean != 0 : convertToBoolean(); }
    // Saturated, then clamped; a number in the signed range is truncated
    // here.
    i32 toInt(i32 min, i32 max) const {
        if (type != kNumber || !(payload.number >= -2147483648.0 && payload.number <= 2147483647.0))
            return saturatedInt(min, max);
        const i32 value = i32(payload.number);
        return value > max ? (max < min ? min : max) : value < min ? min : value;
    }
    i32 toInt() const;                             // wraps to 32 bits
    // A number as toInt() wraps it: the low 32 bits of its truncation to 64
    // bits; 0 for NaN, the infinities and magnitudes from 2^63 on.
    [[gnu::always_inline]] static i32 wrapToInt32(f64 value) {
#if defined(__x86_64__) || defined(_M_X64)
        // The processor's truncation answers every case in one step: what it
        // cannot represent comes out as 0x8000000000000000, low bits 0.
        return i32(u32(u64(_mm_cvttsd_si64(_mm_set_sd(value)))));
#else
        return value > -2147483649.0 && value < 2147483648.0 ? i32(value) : wrapWideInt32(value);
#endif
    }
    void convertTo(u32 newType);

private:
    union Payload {
        f64 number;
        u8 boolean;
        void* pointer;                             // the held value of types 5 and up
    };

    // A value of type 5 and up on its way in or out of a Variant. The old
    // value is given back only once the Variant stands on its new one, so a
    // source inside the old value, or a finalize that reaches this Variant,
    // finds it whole.
    struct Held {
        u32 type = kUndefined;
        void* pointer = nullptr;                   // the record, live object or reference data
        ScriptObject* object = nullptr;            // a bound script object
        u32 id = 0;
    };

    Payload payload = {};
    u32 id = 0;                                    // live object: its id; object reference: the object id
    // Beside the id, so that a value takes four words: the types fit 16 bits.
    u16 type = kUndefined;
    mutable u16 flags = 0;
    ScriptObject* object = nullptr;                // a held script object
    // A string's value; else the cached text form. Made on first need and
    // kept in place (no block of its own) until the Variant goes. A String
    // is one handle that is never null, so a null handle tells that none is
    // made (the handle is read through the union's other member, as GCC
    // and Clang define it).
    union TextRoom {
        void* handle;
        String text;
        TextRoom() : handle(nullptr) {}
        ~TextRoom() {}
    };
    mutable TextRoom textRoom;

    static_assert(sizeof(String) == sizeof(void*), "a String is one handle");
    bool hasText() const { return textRoom.handle != nullptr; }
    String& textOf() const { return textRoom.text; }
    void dropText() {
        textOf().~String();
        textRoom.handle = nullptr;
    }
    // After the String went: none made.
    void forgetText() const { textRoom.handle = nullptr; }

    // The installed script-object hooks; null while none are, and then no
    // Variant holds a script object.
    static ScriptObjectHooks* objectHooks;
    // The String kept for reuse lets its text go when others hold it.
    void letSharedTextGo() {
        if (hasText() && !textOf().isEmpty() && textOf().hasOtherHolders())
            textOf().clear();
    }
    friend class ScriptObjectHooks;

    // The engine's release of an object whose last reference went.
    [[gnu::cold]] static void finalizeObject(ScriptObject& object);
    // Reference counts are the engine's plain integers; a count already at
    // 0 is not taken below it.
    static void dropReference(ScriptObject& object) {
        u32& references = object.counts.references;
        if (references != 0 && --references == 0)
            finalizeObject(object);
    }

    // A Variant that may take a bound script object in place: it holds a
    // simple value, an unbound reference or a script object, counts no lock,
    // and the hooks are installed.
    bool holdsInPlace() const {
        return type <= kScriptObject && !(flags & kLockedReference) && objectHooks;
    }
    // Whether source holds a bound script object while the hooks are
    // installed: what the narrow copy and move (holdObjectOf,
    // takeObjectFrom) ask their callers to know.
    static bool holdsBoundObject(const Variant& source) {
        return source.type == kScriptObject && source.object && objectHooks;
    }
    // The new reference is taken before the old one goes, so a source inside
    // the old object, or a finalize that reaches this Variant, finds it
    // whole; a copy onto itself raises the count before it drops it.
    void holdObjectInPlace(ScriptObject& held, Payload heldPayload, u32 heldID, u16 valueFlags) {
        ScriptObject* const old = type == kScriptObject ? object : nullptr;
        ++held.counts.references;
        type = kScriptObject;
        flags = u16((flags & kSlotFlags) | valueFlags);
        payload = heldPayload;
        object = &held;
        id = heldID;
        if (old)
            dropReference(*old);
    }
    // The source is read whole first.
    void copyObjectInPlace(const Variant& source) {
        holdObjectInPlace(*source.object, source.payload, source.id, u16(source.flags & kNumberFlags));
    }
    // The source is emptied and this Variant stands on its value before
    // the old reference goes.
    void moveObjectInPlace(Variant& source) {
        ScriptObject* const held = source.object;
        const Payload heldPayload = source.payload;
        const u32 heldID = source.id;
        const u16 valueFlags = u16(source.flags & kNumberFlags);
        source.payload = Payload();
        source.id = 0;
        source.object = nullptr;
        source.type = kUndefined;
        source.flags = u16(source.flags & kSlotFlags);
        ScriptObject* const old = type == kScriptObject ? object : nullptr;
        type = kScriptObject;
        flags = u16((flags & kSlotFlags) | valueFlags);
        payload = heldPayload;
        object = held;
        id = heldID;
        if (old)
            dropReference(*old);
    }
    // A script object, or an unbound reference, given up on a Variant that
    // counts no lock.
    bool dropsInPlace() const {
        return type == kScriptObject && !(flags & kLockedReference) && objectHooks;
    }
    // The Variant stands on its new value before the old reference goes.
    void dropObjectInPlace(u32 newType, u16 valueFlags, Payload value) {
        ScriptObject* const old = object;
        object = nullptr;
        setSimple(newType, valueFlags, value);
        if (old)
            dropReference(*old);
    }

    void assign(const Variant& source);
    void assignHeld(const Variant& source);
    Variant& moveFrom(Variant& source) noexcept;
    void holdObject(ScriptObject& held, Payload heldPayload, u32 heldID, u16 valueFlags);
    void setObjectGenerally(ScriptObject& value);
    void setObjectHeld(ScriptObject& value);
    void destroy();
    f64 convertToNumber() const;
    static i32 wrapWideInt32(f64 value);
    i32 saturatedInt(i32 min, i32 max) const;
    bool convertToBoolean() const;
    // A simple value over a simple value: nothing to give back.
    [[gnu::always_inline]] void setSimple(u32 newType, u16 valueFlags, Payload value) {
        type = newType;
        flags = u16((flags & kSlotFlags) | valueFlags);
        payload = value;
        id = 0;
    }
    String& textString() const;                    // made on first need
    // text shared into the text room: made there with one count when no
    // String is kept (a slot given back keeps none of a shared text).
    void shareText(const String& text) const;
    // Nothing to give back below type 5: the common case stays inline.
    void becomeSimple(u32 newType, u16 valueFlags, Payload value = {}) {
        if (type < kScriptObject)
            setSimple(newType, valueFlags, value);
        else if (dropsInPlace())
            dropObjectInPlace(newType, valueFlags, value);
        else
            becomeSimpleFromHeld(newType, valueFlags, value);
    }
    [[gnu::always_inline]] void numberOverSimple(u16 valueFlags, f64 value) {
        if (type < kScriptObject)
            setSimple(kNumber, valueFlags, Payload{.number = value});
        else
            numberOverHeld(valueFlags, value);
    }
    [[gnu::noinline]] void numberOverHeld(u16 valueFlags, f64 value);
    void becomeSimpleFromHeld(u32 newType, u16 valueFlags, Payload value);
    void becomeSimpleFromRecord(u32 newType, u16 valueFlags, Payload value);
    void releaseValue() { becomeSimple(kUndefined, 0); }
    Held takeHeld() { return type < kScriptObject ? Held() : takeHeldValue(); }
    Held takeHeldValue();
    void setSlotFlagsHolding(u16 slotFlags);
    void install(const Held& value);
    void replaceWith(const Held& value);
    bool sameObject(const Variant& other) const;
    void recordText(String& out) const;
    bool defaultValueText(String& out) const;
    f64 objectNumber() const;
    LiveObject* newLiveObjectFrom() const;
    i32 objectID() const;
    void* convertedRecord(u32 newType) const;
    Array* newArrayFrom() const;
    static Held share(const Variant& source);     // a reference taken, or a record copied
    static void giveBack(const Held& value);
};

}  // namespace LxCore
