// Values across the boundary: the plain objects the binding answers with
// (the arguments it reads: TVDArguments.h). Every wrapper call that can
// fail is looked at; the first that fails raises its host error (TVDHost.h)
// and the rest is left undone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modules/node-addon/source/TVDHost.h"

namespace TVDHost {

// A plain host object, built one property at a time. After a call that
// failed (its error raised) the later properties are left out.
class Record {
public:
    explicit Record(Napi::Env env);

    Record& number(const char* name, double value);
    Record& boolean(const char* name, bool value);
    Record& text(const char* name, const char* bytes, size_t length);
    Record& text(const char* name, const std::string& value) { return text(name, value.data(), value.size()); }
    Record& texts(const char* name, const std::vector<std::string>& values);
    Record& record(const char* name, const Record& inner);

    // Every call so far succeeded.
    bool complete() const { return !failed_; }
    // The object as far as it was built; empty when none could be made.
    Napi::Value value() const { return object_; }

private:
    // Sets the property; an empty value is one whose making failed.
    Record& set(const char* name, const Napi::Value& value);

    Napi::Env env_;
    Napi::Object object_;
    bool failed_;
};

}  // namespace TVDHost
