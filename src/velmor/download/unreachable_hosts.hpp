#pragma once
// Hosts given up on. A host that could not be resolved or connected to after a request's
// retries is remembered with that failure's text, and every later request to it fails at once
// with the same text instead of paying the retries again.
//
// Work that makes a client per forecast hour, field family or satellite channel would pay them
// once per client, so the memo belongs to the call: every client made while an
// UnreachableHostsScope is alive shares the memo of the live scopes, and the memo is dropped
// when the last of them ends. A client made outside every scope keeps a memo of its own.
// Calls that overlap in time (several threads of one process) share what any of them found.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::download {

class UnreachableHosts {
 public:
  // Keeps the first text given for a host key; later marks of the same host change nothing.
  // `unresolved`: the host was given up because its name did not resolve.
  void mark(std::string_view host_key, std::string_view text, bool unresolved);
  std::optional<std::string> cause(std::string_view host_key) const;
  // Whether some host was given up because its name did not resolve.
  bool resolution_failed() const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::string, std::less<>> hosts_;
  bool resolution_failed_ = false;
};

// The memo a new client takes: that of the live scopes, else a fresh one of its own.
std::shared_ptr<UnreachableHosts> unreachable_hosts_for_new_client();

// One call's span. Scopes nest and may live on several threads: the first starts an empty
// memo, the last drops it.
class UnreachableHostsScope {
 public:
  UnreachableHostsScope();
  ~UnreachableHostsScope();
  UnreachableHostsScope(const UnreachableHostsScope&) = delete;
  UnreachableHostsScope& operator=(const UnreachableHostsScope&) = delete;
};

}  // namespace velmor::download
