// Put before a bundled program for the peers (qjs, duk, node): it removes the
// natives of later editions that tvrun lacks, so that the libraries take
// their ECMAScript 3 fallbacks and every engine runs the same code. Date.now
// stays: tvrun has it.
(function () {
  var global = Function("return this")();
  var removed = {
    global: ["JSON", "Map", "Set", "WeakMap", "WeakSet", "Symbol", "Promise", "Proxy", "Reflect",
      "ArrayBuffer", "Uint8Array", "Int8Array", "Uint16Array", "Int16Array", "Uint32Array", "Int32Array",
      "Float32Array", "Float64Array", "Uint8ClampedArray", "DataView", "setImmediate", "queueMicrotask",
      "globalThis"],
    Object: ["keys", "create", "defineProperty", "defineProperties", "getPrototypeOf", "setPrototypeOf",
      "getOwnPropertyNames", "getOwnPropertyDescriptor", "getOwnPropertyDescriptors", "getOwnPropertySymbols",
      "freeze", "isFrozen", "seal", "isSealed", "preventExtensions", "isExtensible", "assign", "is",
      "entries", "values", "fromEntries"],
    "Object.prototype": ["__defineGetter__", "__defineSetter__", "__lookupGetter__", "__lookupSetter__"],
    Array: ["isArray", "from", "of"],
    "Array.prototype": ["forEach", "map", "filter", "reduce", "reduceRight", "indexOf", "lastIndexOf",
      "some", "every", "find", "findIndex", "findLast", "findLastIndex", "fill", "includes", "keys",
      "values", "entries", "flat", "flatMap", "copyWithin", "at"],
    String: ["fromCodePoint", "raw"],
    "String.prototype": ["trim", "trimLeft", "trimRight", "trimStart", "trimEnd", "startsWith", "endsWith",
      "includes", "repeat", "padStart", "padEnd", "codePointAt", "normalize", "at", "replaceAll",
      "matchAll"],
    "Function.prototype": ["bind"],
    "Date.prototype": ["toISOString", "toJSON"],
    Number: ["isNaN", "isFinite", "isInteger", "isSafeInteger", "parseFloat", "parseInt", "EPSILON"],
    Math: ["trunc", "sign", "cbrt", "log2", "log10", "log1p", "expm1", "hypot", "imul", "fround",
      "clz32", "sinh", "cosh", "tanh", "asinh", "acosh", "atanh"]
  };
  var holders = {
    global: global, Object: Object, "Object.prototype": Object.prototype, Array: Array,
    "Array.prototype": Array.prototype, String: String, "String.prototype": String.prototype,
    "Function.prototype": Function.prototype, "Date.prototype": Date.prototype,
    Number: Number, Math: Math
  };
  for (var holder in removed) {
    var names = removed[holder];
    for (var i = 0; i < names.length; i++) delete holders[holder][names[i]];
  }
})();
