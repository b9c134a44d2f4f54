// The arguments of one call as the binding reads them. A function names its
// parameters in order, each with what it takes, and every one is checked
// before the call does anything: the first that is refused raises a host
// error naming the function and the parameter (in the message, and as the
// error's "functionName" and "parameter") with Node's code, and nothing
// runs. An optional parameter left out or given undefined keeps the value
// its variable holds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "modules/node-addon/source/TVDHost.h"

namespace TVDHost {

// How a text is read. A name (of an application, a session) is read whole,
// a lone surrogate included, so that the layers below refuse it instead of
// a name made with U+FFFD in its place reaching somebody.
enum class Form : uint8_t { kText, kName };

// A string.
struct Text {
    const char* name;
    std::string& out;
    Form form = Form::kText;
};
// Any value, through the host's own String(); undefined and null, which
// name nothing, are refused.
struct AnyValue {
    const char* name;
    std::string& out;
    Form form = Form::kText;
};
struct Flag {
    const char* name;
    bool& out;
};
// A number of seconds: a whole number below 2^32 (a message carries 32
// bits), or 0 or less for none, which reads as 0.
struct Seconds {
    const char* name;
    int64_t& out;
};
// A function; refused with the text "First parameter must be a function".
struct Callback {
    const char* name;
    Napi::Function& out;
};

class Arguments {
public:
    Arguments(const Napi::CallbackInfo& info, const char* function) : info_(info), function_(function) {}

    Napi::Env env() const { return info_.Env(); }
    size_t count() const { return info_.Length(); }

    // Reads the parameters in order, the first `required` of them required:
    // fewer arguments raise the TypeError "Wrong number of arguments". False,
    // the error raised, at the first refusal; throws Ending where the
    // environment can take no error.
    template <class... P>
    bool read(size_t required, const P&... parameters) const {
        static_assert(sizeof...(P) > 0, "a function without parameters reads none");
        const char* const names[] = {parameters.name...};
        if (count() < required)
            return missing(names[count()]);
        size_t i = 0;
        return (take(parameters, i++, required) && ...);
    }

private:
    template <class P>
    bool take(const P& parameter, size_t i, size_t required) const {
        const Napi::Value value = info_[i];
        if (i >= required && (i >= count() || value.IsUndefined()))
            return true;
        return readInto(parameter, value);
    }

    bool readInto(const Text& parameter, const Napi::Value& value) const;
    bool readInto(const AnyValue& parameter, const Napi::Value& value) const;
    bool readInto(const Flag& parameter, const Napi::Value& value) const;
    bool readInto(const Seconds& parameter, const Napi::Value& value) const;
    bool readInto(const Callback& parameter, const Napi::Value& value) const;

    bool text(Form form, const Napi::Value& string, std::string& out) const;
    bool missing(const char* parameter) const;
    // "The "x" argument must be of type <type>. Received ..."
    bool wrongType(const char* parameter, const char* type, const Napi::Value& value) const;
    // "The argument 'x' <rule>. Received ..."
    bool wrongValue(ErrorClass kind, const char* parameter, const char* rule, const Napi::Value& value) const;
    bool refuse(const ArgumentError& error, const std::string& message) const;

    const Napi::CallbackInfo& info_;
    const char* function_;
};

}  // namespace TVDHost
