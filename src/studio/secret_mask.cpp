/*
 * Keeps a process-wide, mutex-guarded list of secrets and replaces them in text.
 */
#include "studio/secret_mask.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace varnu::studio {

namespace {

std::mutex gMutex;
std::vector<std::string>& secrets() {
  static std::vector<std::string> list;
  return list;
}

}  // namespace

void rememberSecret(std::string_view secret) {
  // An empty string is found at every position, so masking it would riddle the text with masks.
  if (secret.empty()) return;
  std::lock_guard lock(gMutex);
  std::vector<std::string>& list = secrets();
  // Every request remembers its token: keep the list one entry per secret.
  if (std::find(list.begin(), list.end(), secret) == list.end()) list.emplace_back(secret);
}

std::string maskSecrets(std::string_view text) {
  std::string out(text);
  std::lock_guard lock(gMutex);
  for (const std::string& secret : secrets()) {
    // The search resumes behind the inserted mask; a secret such as "token" would otherwise match
    // inside "[token]" forever.
    for (size_t at = out.find(secret); at != std::string::npos;
         at = out.find(secret, at + kSecretMask.size())) {
      out.replace(at, secret.size(), kSecretMask);
    }
  }
  return out;
}

}  // namespace varnu::studio
