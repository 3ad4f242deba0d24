/*
 * Builds one self-contained HTML page holding a terminal that makes its call over a WebSocket.
 * Collect walks the xterm folder and writes each module as a function in a JavaScript table keyed
 * by relative path. The loader script runs those functions on demand and stores a module's exports
 * before running it, so modules that require each other do not loop. The caller script then opens
 * the terminal and joins it to the socket. MakeCallerPage puts the parts together in that order,
 * because each script uses names defined before it.
 */
#include "line/serve/caller_page.h"

#include <algorithm>
#include <vector>

namespace line::serve {

namespace {

// Loads the node modules in the page, resolving require() between them as node does for
// relative paths; a module is run once.
constexpr std::string_view kLoader = R"(
var cache = {};
function resolve(dir, path) {
  var parts = dir ? dir.split('/') : [];
  path.split('/').forEach(function (p) {
    if (p === '..') parts.pop(); else if (p !== '.' && p !== '') parts.push(p);
  });
  var name = parts.join('/');
  return modules[name + '.js'] ? name + '.js' : modules[name + '/index.js'] ? name + '/index.js' : name;
}
function load(name) {
  if (cache[name]) return cache[name].exports;
  if (!modules[name]) throw new Error('no module ' + name);
  var module = {exports: {}};
  cache[name] = module;
  var dir = name.indexOf('/') >= 0 ? name.substring(0, name.lastIndexOf('/')) : '';
  modules[name].call(module.exports, module.exports, function (path) {
    return load(resolve(dir, path));
  }, module);
  return module.exports;
}
)";

// Keys go out as binary messages and sizes as text, so the two can be told apart at the other end.
// Text coming in is ignored. The decoder runs in stream mode because a UTF-8 character may be
// split between messages. A window resize waits until 100 ms pass without another; the fit then
// raises the terminal's own resize event, which sends the new size.
constexpr std::string_view kCaller = R"(
var Terminal = load('public/Terminal.js').Terminal;
Terminal.applyAddon(load('addons/fit/fit.js'));
var term = new Terminal({cols: 80, rows: 25, cursorBlink: false, scrollback: 0});
term.open(document.getElementById('terminal'));
term.focus();
var decoder = new TextDecoder('utf-8'), encoder = new TextEncoder();
var socket = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host +
                           '/call?columns=' + term.cols + '&rows=' + term.rows);
socket.binaryType = 'arraybuffer';
socket.onmessage = function (event) {
  if (typeof event.data !== 'string') term.write(decoder.decode(new Uint8Array(event.data), {stream: true}));
};
socket.onclose = function () { term.write('\r\n\r\n[The call has ended.]\r\n'); document.title += ' (ended)'; };
term.on('data', function (keys) { if (socket.readyState === 1) socket.send(encoder.encode(keys)); });
term.on('resize', function (size) {
  if (socket.readyState === 1) socket.send('resize ' + size.cols + ' ' + size.rows);
});
var fitting = null;
window.addEventListener('resize', function () {
  clearTimeout(fitting);
  fitting = setTimeout(function () { term.fit(); }, 100);
});
window.kovaTerminal = term;
)";

bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A module's source inside the page's script: nothing in it may end the script element.
std::string InScript(std::string source) {
  // In a JavaScript string "<\/" means the same as "</", but the HTML parser no longer sees an end
  // tag. The search goes on at + 3, just past the three characters put in.
  for (std::size_t at = source.find("</"); at != std::string::npos; at = source.find("</", at + 3)) {
    source.replace(at, 2, "<\\/");
  }
  return source;
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else out.push_back(c);
  }
  return out;
}

// Appends to modules as it goes and calls itself for subfolders with a longer prefix, so
// Terminal.js in public gets the key 'public/Terminal.js'. On failure error is set and modules may
// be partly filled.
bool Collect(toolkit::HostFiles host, const std::filesystem::path& folder,
             const std::string& prefix, std::string& modules, std::string& error) {
  std::vector<std::string> names;
  if (std::error_code failed = host.TryList(folder, names)) {
    error = "cannot list " + folder.string() + ": " + failed.message();
    return false;
  }
  // Sorting makes the page the same whatever order the host lists the folder in.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::filesystem::path path = folder / name;
    if (EndsWith(name, ".js")) {
      if (EndsWith(name, ".test.js")) continue;
      std::string source;
      if (std::error_code failed = host.TryReadWhole(path, source)) {
        error = "cannot read " + path.string() + ": " + failed.message();
        return false;
      }
      // The parameters match the order in which the loader passes them. The line break after the
      // source matters: without it a closing line comment in the module would swallow the brace.
      modules += "'" + prefix + name + "': function (exports, require, module) {\n" +
                 InScript(std::move(source)) + "\n},\n";
    } else if (name.find('.') == std::string::npos) {
      std::vector<std::string> inside;
      // A name without a dot may be a folder or a plain file, and listing it is the test: when
      // that fails the name is passed over without an error.
      if (!host.TryList(path, inside) &&
          !Collect(host, path, prefix + name + "/", modules, error)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool MakeCallerPage(toolkit::HostFiles host, const std::filesystem::path& xterm,
                    const std::string& title, std::string& page, std::string& error) {
  std::string modules;
  if (!Collect(host, xterm, "", modules, error)) {
    error += " (the web page's terminal is Debian's node-xterm: apt-get install node-xterm)";
    return false;
  }
  // The quotes belong to the search, so that it finds the whole key as Collect writes it and not
  // the tail of a longer path.
  for (const char* needed : {"'public/Terminal.js'", "'addons/fit/fit.js'"}) {
    if (modules.find(needed) == std::string::npos) {
      error = xterm.string() + " has no " + std::string(needed) +
              ": is it Debian's node-xterm 3.8?";
      return false;
    }
  }
  std::string css;
  std::filesystem::path css_file = xterm / "xterm.css";
  if (std::error_code failed = host.TryReadWhole(css_file, css)) {
    error = "cannot read " + css_file.string() + ": " + failed.message();
    return false;
  }
  // page is assigned only here, after every read has succeeded, so a failure leaves the caller's
  // string as it was. The style sheet goes through InScript too, as "</" could end the style
  // element. The outer function keeps the script's names out of the global scope, and the empty
  // data: icon spares the browser a request for one.
  page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<title>" + Escaped(title) +
         "</title>\n<link rel=\"icon\" href=\"data:,\">\n<style>\n" + InScript(css) +
         "\nhtml, body { margin: 0; height: 100%; background: #000; }\n"
         "#terminal { height: 100%; }\n</style></head>\n"
         "<body><div id=\"terminal\"></div>\n<script>\n(function () {\nvar modules = {\n" +
         modules + "};\n" + std::string(kLoader) + std::string(kCaller) +
         "})();\n</script></body></html>\n";
  return true;
}

}  // namespace line::serve
