// velno-credential-probe.exe save TOKEN | read | delete: the refresh-token entry through the
// keystore and the Credential Manager, one operation per process. Prints "ok", the token
// read ("none" when there is none) or the error; exit code 1 on an error.
#include <cstdio>
#include <string>
#include <vector>

#include "keystore/keystore.hpp"
#include "platform/windows/win32_single_instance.hpp"
#include "platform/windows/wincred_credentials.hpp"

int main() {
  using namespace velno;
  // The UTF-8 arguments: argv holds them in the ANSI code page.
  const std::vector<std::string> args = platform::windows_this_launch().args;
  const std::size_t argc = args.size();
  platform::WincredCredentials store;
  const auto answer = [](const Result<void>& done) {
    std::puts(done ? "ok" : done.error().detail().c_str());
    return done ? 0 : 1;
  };
  if (argc == 3 && args[1] == "save") {
    return answer(keystore::keystore_save_refresh_token(store, Secret{args[2]}));
  }
  if (argc == 2 && args[1] == "read") {
    const std::optional<Secret> token = keystore::keystore_read_refresh_token(store);
    std::puts(token ? token->c_str() : "none");
    return 0;
  }
  if (argc == 2 && args[1] == "delete") return answer(keystore::keystore_delete_refresh_token(store));
  std::fputs("usage: velno-credential-probe save TOKEN | read | delete\n", stderr);
  return 2;
}
