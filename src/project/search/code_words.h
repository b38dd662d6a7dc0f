// Code words: the words of a text as the context ranking sees them.
//
// A token is a maximal run of Unicode letters and digits. Each token is
// reported lower-cased; when it has inner word boundaries (camelCase and
// ACRONYMWord), each part between them is reported too:
//   parseJSONValue -> parsejsonvalue, parse, json, value
//   retry_delay    -> retry, delay
//   abc1Def        -> abc1def
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnu::project {

bool isCodeLetterOrDigit(char32_t r);
// Letters, digits and the underscore: the characters of an identifier token.
bool isIdentifierChar(char32_t r);

namespace detail {
struct codeRune {
  char32_t rune;
  unsigned char kind;
};
}  // namespace detail

// The buffers of one walk over code words, kept by a caller that walks many
// texts so that the walks allocate only while the buffers grow. A walk uses
// them until it returns: a walk inside another's callback needs its own.
struct codeWordScratch {
  std::vector<detail::codeRune> token;
  std::string word;
};

namespace detail {
// Walks the code words of `text`; `emit(word, ctx)` gets each lower-cased word.
void walkCodeWords(std::string_view text, codeWordScratch& scratch,
                   void (*emit)(std::string_view, void*), void* ctx);
// Walks the identifier tokens (letters, digits, `_`) of `text`, as written.
void walkIdentifiers(std::string_view text, void (*emit)(std::string_view, void*), void* ctx);
}  // namespace detail

// Calls fn(std::string_view word) for each code word of `text`, in order,
// with the caller's buffers. The view is valid only during the call.
template <class F>
void forEachCodeWord(std::string_view text, codeWordScratch& scratch, F&& fn) {
  detail::walkCodeWords(
      text, scratch, [](std::string_view w, void* c) { (*static_cast<F*>(c))(w); },
      const_cast<void*>(static_cast<const void*>(&fn)));
}

// The same with buffers of its own, for a text walked once.
template <class F>
void forEachCodeWord(std::string_view text, F&& fn) {
  codeWordScratch scratch;
  forEachCodeWord(text, scratch, std::forward<F>(fn));
}

// Calls fn(std::string_view token) for each identifier token of `text`.
template <class F>
void forEachIdentifier(std::string_view text, F&& fn) {
  detail::walkIdentifiers(
      text, [](std::string_view w, void* c) { (*static_cast<F*>(c))(w); },
      const_cast<void*>(static_cast<const void*>(&fn)));
}

}  // namespace varnu::project
