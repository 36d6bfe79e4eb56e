/*
 * Compiles "|"-separated wildcard patterns into token lists and tests keys against them. Parse
 * cuts the text at each bar and has Compile turn every piece into tokens, with ParseClass reading
 * the bracketed classes; the first malformed piece fails the whole text. Matches then runs each
 * token list over the key through MatchesWhole and stops at the first that fits. Matching changes
 * no state and reports no errors, so all syntax checks belong in the compile step.
 */
#include "internal/lists/key_patterns.h"

namespace tf {
namespace {

using Token = KeyPatterns::Token;
using Kind = Token::Kind;

Error Malformed(std::string_view pattern, std::string_view why) {
  return Error{ErrorCode::kInvalidArgument,
               std::string(why) + " in pattern \"" + std::string(pattern) + "\"", 0};
}

// "[...]" starting at `at` (the "["): fills the class token and gives the
// index after its "]", or what is wrong with the class.
Result<size_t> ParseClass(std::string_view pattern, size_t at, Token& token) {
  size_t i = at + 1;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    token.negated = true;
    ++i;
  }
  // A "]" at this index is an ordinary member, so "[]a]" holds "]" and "a".
  const size_t first = i;
  for (; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == ']' && i > first) return i + 1;
    char last = c;
    // A "-" right before the "]" is no range: "[a-]" holds "a" and "-".
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      last = pattern[i + 2];
      if (static_cast<unsigned char>(last) < static_cast<unsigned char>(c)) {
        return Fail(ErrorCode::kInvalidArgument, "backward range");
      }
      i += 2;
    }
    // Each member becomes a low and high byte, a single character being a range of one: "[a-cx]"
    // stores "acxx". InClass relies on these pairs.
    token.text += c;
    token.text += last;
  }
  return Fail(ErrorCode::kInvalidArgument, "\"[\" without \"]\"");
}

Result<std::vector<Token>> Compile(std::string_view pattern) {
  if (pattern.empty()) return Fail(Error{ErrorCode::kInvalidArgument, "empty pattern", 0});
  std::vector<Token> tokens;
  std::string_view body = pattern;
  if (body.front() == '/') {
    body.remove_prefix(1);
  } else if (body.find('/') == std::string_view::npos) {
    // The last element at any depth.
    tokens.push_back({Kind::kElementsSlash, {}});
  }
  // Only "/" gets here, its slash already removed; body.back() below needs at least one character.
  if (body.empty()) return Fail(Malformed(pattern, "nothing to match"));
  // Keys name files, never folders: "build/" means all that lies below.
  const bool folder = body.back() == '/';
  for (size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (c == '*') {
      if (i + 1 < body.size() && body[i + 1] == '*') {
        if (i + 2 < body.size() && body[i + 2] == '/') {
          tokens.push_back({Kind::kElementsSlash, {}});
          i += 3;
        } else {
          tokens.push_back({Kind::kAnyDepth, {}});
          i += 2;
        }
      } else {
        tokens.push_back({Kind::kStar, {}});
        ++i;
      }
    } else if (c == '?') {
      tokens.push_back({Kind::kOneChar, {}});
      ++i;
    } else if (c == '[') {
      Token token{Kind::kClass, {}};
      auto next = ParseClass(body, i, token);
      // ParseClass gives only the reason; the pattern's text is added here.
      if (!next) return Fail(Malformed(pattern, next.error().message));
      tokens.push_back(std::move(token));
      i = *next;
    } else {
      // Neighbouring plain characters share one token, so "logs/" is a single literal compared in
      // one go.
      if (tokens.empty() || tokens.back().kind != Kind::kLiteral) {
        tokens.push_back({Kind::kLiteral, {}});
      }
      tokens.back().text += c;
      ++i;
    }
  }
  if (folder) tokens.push_back({Kind::kAnyDepth, {}});
  return tokens;
}

// Compares as unsigned bytes, as ParseClass does when it checks range order, so bytes from 0x80 up
// sort above ASCII.
bool InClass(const Token& token, char c) {
  bool found = false;
  const auto byte = static_cast<unsigned char>(c);
  for (size_t i = 0; i + 1 < token.text.size() && !found; i += 2) {
    found = static_cast<unsigned char>(token.text[i]) <= byte &&
            byte <= static_cast<unsigned char>(token.text[i + 1]);
  }
  return found != token.negated;
}

// The set of key positions the pattern can have reached is carried from
// token to token, so no input makes matching take more than
// tokens x key length steps (backtracking could be exponential).
bool MatchesWhole(const std::vector<Token>& tokens, std::string_view key) {
  const size_t n = key.size();
  std::vector<char> at(n + 1, 0);
  std::vector<char> next(n + 1, 0);
  // at[i] set means the tokens so far can match exactly the first i bytes. For "*.txt" on
  // "d/a.txt", the positions go from {0} to {0, 2}, then {0 to 7}, then {7}, the key's end.
  at[0] = 1;
  for (const Token& token : tokens) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (size_t i = 0; i <= n; ++i) {
      if (!at[i]) continue;
      switch (token.kind) {
        case Kind::kLiteral:
          if (key.substr(i).starts_with(token.text)) next[i + token.text.size()] = 1;
          break;
        case Kind::kOneChar:
          if (i < n && key[i] != '/') next[i + 1] = 1;
          break;
        case Kind::kClass:
          // The "/" test comes first because a negated class such as "[!a]" would otherwise accept
          // a separator.
          if (i < n && key[i] != '/' && InClass(token, key[i])) next[i + 1] = 1;
          break;
        case Kind::kStar:
          for (size_t j = i;; ++j) {
            next[j] = 1;
            // The position before a "/" is still marked, but none past it; testing j == n first
            // keeps key[j] in bounds.
            if (j == n || key[j] == '/') break;
          }
          break;
        case Kind::kAnyDepth:
          for (size_t j = i; j <= n; ++j) next[j] = 1;
          break;
        case Kind::kElementsSlash:
          next[i] = 1;
          for (size_t j = i + 1; j <= n; ++j) {
            if (key[j - 1] == '/') next[j] = 1;
          }
          break;
      }
    }
    at.swap(next);
    for (size_t i = 0; i <= n && !any; ++i) any = at[i];
    if (!any) return false;
  }
  return at[n] != 0;
}

}  // namespace

Result<KeyPatterns> KeyPatterns::Parse(std::string_view text) {
  KeyPatterns patterns;
  if (text.empty()) return patterns;
  size_t start = 0;
  while (true) {
    // Bars are found before classes are parsed, so a "|" inside brackets still separates patterns.
    // A trailing bar leaves an empty last piece, which Compile rejects.
    const size_t bar = text.find('|', start);
    TF_TRY_ASSIGN(std::vector<Token> tokens,
                  Compile(text.substr(start, bar == std::string_view::npos ? bar : bar - start)));
    patterns.patterns_.push_back(std::move(tokens));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return patterns;
}

bool KeyPatterns::Matches(std::string_view key) const {
  for (const auto& tokens : patterns_) {
    if (MatchesWhole(tokens, key)) return true;
  }
  return false;
}

}  // namespace tf
