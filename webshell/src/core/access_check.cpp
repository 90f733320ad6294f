// The check made before a guarded page call runs.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webshell/access.h"

namespace webshell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

AccessDecision refuse(std::string text) { return AccessDecision{false, std::move(text), {}, 0}; }

std::string acl_refusal(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return label_matches(pattern, label); });
}

bool origin_matches(const Origin& origin, const CallerInfo& caller) {
  if (caller.local_origin) return origin.local;
  return !origin.local && label_matches(origin.url_pattern, caller.url);
}

bool grant_matches(const CommandGrant& grant, const CallerInfo& caller) {
  return origin_matches(grant.origin, caller) &&
         (any_matches(grant.webviews, caller.webview_label) ||
          any_matches(grant.windows, caller.window_label));
}

// A bracket expression at pattern[i] == '['. Sets `end` past the closing ']' and returns whether
// `c` is in the class; false with end == npos when the bracket is not closed.
bool class_matches(std::string_view pattern, std::size_t i, char c, std::size_t& end) {
  std::size_t j = i + 1;
  bool negated = false;
  if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
    negated = true;
    ++j;
  }
  bool found = false;
  bool first = true;
  for (; j < pattern.size(); ++j) {
    if (pattern[j] == ']' && !first) {
      end = j + 1;
      return found != negated;
    }
    first = false;
    char low = pattern[j];
    char high = low;
    if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
      high = pattern[j + 2];
      j += 2;
    }
    if (low <= c && c <= high) found = true;
  }
  end = std::string_view::npos;
  return false;
}

}  // namespace

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob match; on a mismatch, go back to the last '*' and let it take one more char.
  std::size_t p = 0, l = 0;
  std::size_t star = std::string_view::npos, star_label = 0;
  while (l < label.size()) {
    if (p < pattern.size()) {
      const char pc = pattern[p];
      if (pc == '*') {
        star = p++;
        star_label = l;
        continue;
      }
      if (pc == '?') {
        ++p;
        ++l;
        continue;
      }
      if (pc == '[') {
        std::size_t end = 0;
        const bool in_class = class_matches(pattern, p, label[l], end);
        if (end != std::string_view::npos) {
          if (in_class) {
            p = end;
            ++l;
            continue;
          }
        } else if (label[l] == '[') {  // an unclosed '[' stands for itself
          ++p;
          ++l;
          continue;
        }
      } else {
        std::size_t literal = p;
        if (pc == '\\' && p + 1 < pattern.size()) literal = p + 1;
        if (pattern[literal] == label[l]) {
          p = literal + 1;
          ++l;
          continue;
        }
      }
    }
    if (star == std::string_view::npos) return false;
    p = star + 1;
    l = ++star_label;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

AccessDecision AccessAuthority::check(std::string_view key, const CallerInfo& caller) const {
  // Bare names are the application's own commands. The table grants none of them: they are for
  // the application's own pages, whatever window a page of another origin was loaded into.
  if (!key.starts_with(kPluginPrefix)) {
    if (!caller.local_origin) return refuse(acl_refusal(key));
    AccessDecision own;
    own.allowed = true;
    return own;
  }
  const std::string name(key);
  if (const auto denied = table_.denied.find(name); denied != table_.denied.end() && !denied->second.empty()) {
    return refuse(acl_refusal(key));
  }
  const auto allowed = table_.allowed.find(name);
  if (allowed == table_.allowed.end()) return refuse(acl_refusal(key));

  AccessDecision decision;
  for (const CommandGrant& grant : allowed->second) {
    if (!grant_matches(grant, caller)) continue;
    decision.allowed = true;
    ++decision.kept_entries;
    if (!grant.scope_id) continue;
    const auto scope = table_.command_scopes.find(*grant.scope_id);
    // A grant tied to a scope that the table lacks must not run unscoped.
    if (scope == table_.command_scopes.end()) {
      return refuse("Command " + name + " names the missing scope " + std::to_string(*grant.scope_id));
    }
    decision.scopes.command.push_back(scope->second);
  }
  if (!decision.allowed) return refuse(acl_refusal(key));

  const std::string_view rest = key.substr(kPluginPrefix.size());
  const std::string ns(rest.substr(0, rest.find('|')));
  if (const auto global = table_.global_scopes.find(ns); global != table_.global_scopes.end()) {
    decision.scopes.global = global->second;
  }
  return decision;
}

}  // namespace webshell
