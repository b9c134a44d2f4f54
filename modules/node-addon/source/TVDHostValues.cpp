/*
 * Builds a plain host object one property at a time. Each adder makes its host value and hands it
 * to set. set marks the record failed when that value is empty or the property write is refused.
 * After that, every adder returns at once, so the error raised by the first failure stays the one
 * reported. A nested record passes its own failure up through record.
 */
#include "modules/node-addon/source/TVDHostValues.h"

namespace TVDHost {

// -- Record --------------------------------------------------------------------

Record::Record(Napi::Env env) : env_(env), object_(Napi::Object::New(env)), failed_(object_.IsEmpty()) {}

Record& Record::set(const char* name, const Napi::Value& value) {
    // The wrapper raised the error of whatever failed.
    if (value.IsEmpty() || !object_.Set(name, value).UnwrapOr(false))
        failed_ = true;
    return *this;
}

Record& Record::number(const char* name, double value) {
    return failed_ ? *this : set(name, Napi::Number::New(env_, value));
}

Record& Record::boolean(const char* name, bool value) {
    return failed_ ? *this : set(name, Napi::Boolean::New(env_, value));
}

Record& Record::text(const char* name, const char* bytes, size_t length) {
    return failed_ ? *this : set(name, Napi::String::New(env_, bytes, length));
}

Record& Record::texts(const char* name, const std::vector<std::string>& values) {
    if (failed_)
        return *this;
    const Napi::Array list = Napi::Array::New(env_, values.size());
    for (size_t i = 0; i < values.size() && !list.IsEmpty(); ++i) {
        const Napi::String string = Napi::String::New(env_, values[i]);
        // One string that cannot be made or stored sends an empty value to set, which fails the
        // whole record rather than leaving a shortened list under name.
        if (string.IsEmpty() || !list.Set(uint32_t(i), string).UnwrapOr(false))
            return set(name, Napi::Value());
    }
    return set(name, list);
}

Record& Record::record(const char* name, const Record& inner) {
    if (!inner.complete()) {
        failed_ = true;  // its own failure raised the error
        return *this;
    }
    return failed_ ? *this : set(name, inner.value());
}

}  // namespace TVDHost
