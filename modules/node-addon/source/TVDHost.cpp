#include "modules/node-addon/source/TVDHost.h"

namespace TVDHost {

namespace {

// Node-API throws nothing over a pending exception and the wrapper ends the
// process if asked to, so a new error is raised only when none waits. One
// that could not be thrown leaves nothing pending: the environment is ending.
template <class Error>
bool raise(Napi::Env env, const char* message) {
    if (!env.IsExceptionPending())
        Error::New(env, message).ThrowAsJavaScriptException();
    return env.IsExceptionPending();
}

// The error of the Node-API call that failed last (a TypeError for a value
// of the wrong type), or the exception it left pending.
bool raiseLastError(Napi::Env env) {
    Napi::Error::New(env).ThrowAsJavaScriptException();
    return env.IsExceptionPending();
}

}  // namespace

void raised(Napi::Env env) {
    if (!env.IsExceptionPending())
        throw Ending{};
}

bool raiseError(Napi::Env env, const char* message) { return raise<Napi::Error>(env, message); }

bool raiseTypeError(Napi::Env env, const char* message) { return raise<Napi::TypeError>(env, message); }

// Setting a property is a call that could run script: an ending environment
// refuses it. Asked again and again while a call waits, so the refusal is
// read from the status rather than raised as an error.
bool canRunScript(Napi::Env env) {
    Napi::HandleScope scope(env);
    const Napi::Object probe = Napi::Object::New(env);
    return !probe.IsEmpty() && napi_set_named_property(env, probe, "alive", probe) == napi_ok;
}

bool raiseArgumentError(Napi::Env env, const ArgumentError& error, const std::string& message) {
    if (env.IsExceptionPending())
        return true;
    using Make = napi_status (*)(napi_env, napi_value, napi_value, napi_value*);
    const Make make = error.kind == ErrorClass::kRange ? napi_create_range_error : napi_create_type_error;
    const struct {
        const char* name;
        const char* value;
    } properties[] = {{"functionName", error.function}, {"parameter", error.parameter}};
    napi_value code = nullptr, text = nullptr, made = nullptr;
    bool ok = napi_create_string_utf8(env, error.code, NAPI_AUTO_LENGTH, &code) == napi_ok
              && napi_create_string_utf8(env, message.data(), message.size(), &text) == napi_ok
              && make(env, code, text, &made) == napi_ok;
    for (const auto& p : properties) {
        napi_value value = nullptr;
        ok = ok && napi_create_string_utf8(env, p.value, NAPI_AUTO_LENGTH, &value) == napi_ok
             && napi_set_named_property(env, made, p.name, value) == napi_ok;
    }
    if (!ok)
        return raiseLastError(env);
    napi_throw(env, made);
    return env.IsExceptionPending();
}

Napi::Function function(Napi::Env env, napi_callback callback, void* data) {
    napi_value made = nullptr;
    if (napi_create_function(env, nullptr, 0, callback, data, &made) != napi_ok) {
        raiseLastError(env);
        return Napi::Function();
    }
    return Napi::Function(env, made);
}

// The environment's instance data marks it as watched. The wrapper's own
// form of these calls ends the process when they fail.
bool watchEnd(Napi::Env env, napi_finalize onEnd) {
    void* mark = nullptr;
    if (napi_get_instance_data(env, &mark) == napi_ok
        && (mark || napi_set_instance_data(env, static_cast<napi_env>(env), onEnd, nullptr) == napi_ok))
        return true;
    raiseLastError(env);
    return false;
}

}  // namespace TVDHost
