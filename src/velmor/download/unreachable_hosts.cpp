#include "velmor/download/unreachable_hosts.hpp"

#include <cstddef>

namespace velmor::download {
namespace {

struct CallMemo {
  std::mutex lock;
  std::size_t scopes = 0;
  std::shared_ptr<UnreachableHosts> hosts;
};

CallMemo& call_memo() {
  static CallMemo memo;
  return memo;
}

}  // namespace

void UnreachableHosts::mark(std::string_view host_key, std::string_view text, bool unresolved) {
  std::lock_guard guard(lock_);
  hosts_.try_emplace(std::string(host_key), std::string(text));
  resolution_failed_ = resolution_failed_ || unresolved;
}

bool UnreachableHosts::resolution_failed() const {
  std::lock_guard guard(lock_);
  return resolution_failed_;
}

std::optional<std::string> UnreachableHosts::cause(std::string_view host_key) const {
  std::lock_guard guard(lock_);
  auto it = hosts_.find(host_key);
  if (it == hosts_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<UnreachableHosts> unreachable_hosts_for_new_client() {
  CallMemo& memo = call_memo();
  {
    std::lock_guard guard(memo.lock);
    if (memo.hosts) return memo.hosts;
  }
  return std::make_shared<UnreachableHosts>();
}

UnreachableHostsScope::UnreachableHostsScope() {
  CallMemo& memo = call_memo();
  std::lock_guard guard(memo.lock);
  if (memo.scopes++ == 0) memo.hosts = std::make_shared<UnreachableHosts>();
}

UnreachableHostsScope::~UnreachableHostsScope() {
  CallMemo& memo = call_memo();
  std::lock_guard guard(memo.lock);
  // Clients made during the call keep the memo alive for as long as they live.
  if (--memo.scopes == 0) memo.hosts.reset();
}

}  // namespace velmor::download
