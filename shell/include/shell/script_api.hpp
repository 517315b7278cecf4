// The shell's page-side script interface, for the program to list in
// `AppContext::global_api_scripts`.
//
// The script publishes `window.__TOLVA_SHELL__`:
//   invoke(cmd, args) -> Promise      args: object, ArrayBuffer or Uint8Array
//   event.listen(name, handler) -> Promise<unlisten fn>   handler({event, payload})
//   event.unlisten(name, id) -> Promise
//   event.emit(name, payload) -> Promise
//   event.emitTo(label, name, payload) -> Promise
// A call is rejected with a plain text on failure.
#pragma once

#include <string_view>

namespace shell {

// The script's text (a constant of the program).
[[nodiscard]] std::string_view global_api_script();

// The shell's own version, as the app plugin reports it ("shell_version").
[[nodiscard]] std::string_view shell_version();

}  // namespace shell
