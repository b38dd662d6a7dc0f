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

namespace varnu::project {

bool isCodeLetterOrDigit(char32_t r);
// Letters, digits and the underscore: the characters of an identifier token.
bool isIdentifierChar(char32_t r);

namespace detail {
// Walks the code words of `text`; `emit(word, ctx)` gets each lower-cased word.
void walkCodeWords(std::string_view text, void (*emit)(std::string_view, void*), void* ctx);
// Walks the identifier tokens (letters, digits, `_`) of `text`, as written.
void walkIdentifiers(std::string_view text, void (*emit)(std::string_view, void*), void* ctx);
}  // namespace detail

// Calls fn(std::string_view word) for each code word of `text`, in order. The
// view is valid only during the call.
template <class F>
void forEachCodeWord(std::string_view text, F&& fn) {
  detail::walkCodeWords(
      text, [](std::string_view w, void* c) { (*static_cast<F*>(c))(w); },
      const_cast<void*>(static_cast<const void*>(&fn)));
}

// Calls fn(std::string_view token) for each identifier token of `text`.
template <class F>
void forEachIdentifier(std::string_view text, F&& fn) {
  detail::walkIdentifiers(
      text, [](std::string_view w, void* c) { (*static_cast<F*>(c))(w); },
      const_cast<void*>(static_cast<const void*>(&fn)));
}

}  // namespace varnu::project
