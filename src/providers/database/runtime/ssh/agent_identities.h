#pragma once

#include <string>
#include <vector>

namespace quillmere {

struct AgentIdentity {
  std::string type;  // the key's type name; certificates end in "-cert-v01@openssh.com"
  std::string blob;
  std::string comment;
  bool certificate() const;
};

// What SSH_AUTH_SOCK leads to. The agent connection is closed before this answers.
struct AgentListing {
  enum class Outcome { Listed, NoAgent, ListFailed };
  Outcome outcome = Outcome::Listed;
  std::string error;  // for NoAgent and ListFailed
  // In the agent's order. An answer that is not the identities answer lists none.
  std::vector<AgentIdentity> identities;
};

// Connects to the agent at $SSH_AUTH_SOCK and asks for its identities (request 11, answer 12).
// The exchange is bounded: 10 s per read or write, at most 16 MiB of answer.
AgentListing list_agent_identities();

}  // namespace quillmere
