#include "modules/node-addon/source/TVDArguments.h"

#include <cmath>

#include "objects/Specifier.h"

namespace TVDHost {

namespace {

constexpr const char* kMissing = "ERR_MISSING_ARGS";
constexpr const char* kWrongType = "ERR_INVALID_ARG_TYPE";
constexpr const char* kWrongValue = "ERR_INVALID_ARG_VALUE";
// The texts the module has always given for these two.
constexpr const char* kWrongCount = "Wrong number of arguments";
constexpr const char* kNoFunction = "First parameter must be a function";

// A name this long is refused below for its length, whatever it holds.
constexpr size_t kLongestName = LxObjects::Tellwire::Specifier::kMaxLength;
// Seconds travel as a 32-bit count.
constexpr double kSecondsLimit = 4294967296.0;
// How much of a string a message shows.
constexpr size_t kShownBytes = 25;

void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// UTF-8 of the units, a lone surrogate written as the three bytes its
// number would take: no valid UTF-8, so that the name is refused below.
std::string wholeUtf8(const char16_t* units, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = units[i];
        if (isHigh(units[i]) && i + 1 < count && isLow(units[i + 1]))
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        appendUtf8(out, c);
    }
    return out;
}

// The start of a string, at most kShownBytes of its UTF-8, in quotes.
std::string shownString(const Napi::Value& value) {
    char buffer[kShownBytes + 1];
    size_t length = 0, whole = 0;
    if (napi_get_value_string_utf8(value.Env(), value, buffer, sizeof buffer, &length) != napi_ok
        || napi_get_value_string_utf8(value.Env(), value, nullptr, 0, &whole) != napi_ok)
        return "''";
    return "'" + std::string(buffer, length) + (whole > length ? "...'" : "'");
}

// A primitive's own text; no script runs for it.
std::string primitiveText(const Napi::Value& value) {
    napi_value text = nullptr;
    if (napi_coerce_to_string(value.Env(), value, &text) != napi_ok)
        return std::string();
    return Napi::String(value.Env(), text).Utf8Value();
}

// What was given, as Node's argument errors say it.
std::string received(const Napi::Value& value) {
    switch (value.Type()) {
    case napi_undefined:
        return "Received undefined";
    case napi_null:
        return "Received null";
    case napi_boolean:
        return "Received type boolean (" + primitiveText(value) + ")";
    case napi_number:
        return "Received type number (" + primitiveText(value) + ")";
    case napi_bigint:
        return "Received type bigint (" + primitiveText(value) + "n)";
    case napi_string:
        return "Received type string (" + shownString(value) + ")";
    case napi_symbol:
        return "Received type symbol";
    case napi_function:
        return "Received type function";
    default:
        return "Received type object";
    }
}

}  // namespace

bool Arguments::refuse(const ArgumentError& error, const std::string& message) const {
    if (!raiseArgumentError(env(), error, message))
        throw Ending{};
    return false;
}

bool Arguments::missing(const char* parameter) const {
    return refuse({ErrorClass::kType, kMissing, function_, parameter}, kWrongCount);
}

bool Arguments::wrongType(const char* parameter, const char* type, const Napi::Value& value) const {
    return refuse({ErrorClass::kType, kWrongType, function_, parameter},
                  std::string(function_) + ": The \"" + parameter + "\" argument must be of type " + type + ". "
                      + received(value));
}

bool Arguments::wrongValue(ErrorClass kind, const char* parameter, const char* rule,
                           const Napi::Value& value) const {
    return refuse({kind, kWrongValue, function_, parameter},
                  std::string(function_) + ": The argument '" + parameter + "' " + rule + ". " + received(value));
}

// A name short enough to be one is read as UTF-16 and written out whole; a
// longer one is refused below for its length whatever it holds. Any other
// text is read as UTF-8, where a lone surrogate becomes U+FFFD.
bool Arguments::text(Form form, const Napi::Value& string, std::string& out) const {
    size_t units = 0;
    if (form == Form::kName && napi_get_value_string_utf16(env(), string, nullptr, 0, &units) == napi_ok
        && units < kLongestName) {
        char16_t buffer[kLongestName];  // room for the terminating zero too
        if (napi_get_value_string_utf16(env(), string, buffer, kLongestName, &units) == napi_ok) {
            out = wholeUtf8(buffer, units);
            return true;
        }
    }
    out = string.As<Napi::String>().Utf8Value();
    return !env().IsExceptionPending();
}

bool Arguments::readInto(const Text& parameter, const Napi::Value& value) const {
    if (!value.IsString())
        return wrongType(parameter.name, "string", value);
    return text(parameter.form, value, parameter.out);
}

bool Arguments::readInto(const AnyValue& parameter, const Napi::Value& value) const {
    if (value.IsUndefined() || value.IsNull())
        return wrongValue(ErrorClass::kType, parameter.name, "must not be undefined or null", value);
    Napi::String string;
    // A conversion that throws throws the very value thrown.
    if (!value.ToString().UnwrapTo(&string)) {
        raised(env());
        return false;
    }
    return text(parameter.form, string, parameter.out);
}

bool Arguments::readInto(const Flag& parameter, const Napi::Value& value) const {
    if (!value.IsBoolean())
        return wrongType(parameter.name, "boolean", value);
    parameter.out = value.As<Napi::Boolean>().Value();
    return true;
}

bool Arguments::readInto(const Seconds& parameter, const Napi::Value& value) const {
    if (!value.IsNumber())
        return wrongType(parameter.name, "number", value);
    const double seconds = value.As<Napi::Number>().DoubleValue();
    if (std::isnan(seconds) || seconds >= kSecondsLimit || (seconds > 0 && std::floor(seconds) != seconds))
        return wrongValue(ErrorClass::kRange, parameter.name,
                          "must be a whole number of seconds below 4294967296, or 0 or less for none", value);
    parameter.out = seconds > 0 ? int64_t(seconds) : 0;
    return true;
}

bool Arguments::readInto(const Callback& parameter, const Napi::Value& value) const {
    if (!value.IsFunction())
        return refuse({ErrorClass::kType, kWrongType, function_, parameter.name}, kNoFunction);
    parameter.out = value.As<Napi::Function>();
    return true;
}

}  // namespace TVDHost
