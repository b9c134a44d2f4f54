// Gives node a global print that still works after bench/real/prelude.js has
// removed Function.prototype.bind and the like, which node's console stream
// uses: it writes to the descriptor itself.
const { writeSync } = require('fs');
const join = Array.prototype.join;
globalThis.print = function () { writeSync(1, join.call(arguments, ' ') + '\n'); };
