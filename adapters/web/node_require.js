// Put before emscripten's loader (--extern-pre-js). In Node the loader of
// emscripten 3.1.6 reads files through CommonJS's require and __dirname,
// which an ES module does not have; here they are made for Node alone, and
// a browser never loads Node's modules.
let require, __dirname;
if (typeof process == "object" && typeof process.versions == "object" &&
    typeof process.versions.node == "string") {
  require = (await import("module")).createRequire(import.meta.url);
  __dirname = require("path").dirname(require("url").fileURLToPath(import.meta.url));
}
