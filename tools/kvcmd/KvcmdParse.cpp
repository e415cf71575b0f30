/*
 * Turns lines of a small batch-style command language into KVCMD_STATEMENT values. KVCMD_ParseLine
 * handles labels, rem and "if [not] errorlevel N" on the raw text, recursing for the guarded
 * command. Every other line goes through Cook, which removes ^ escapes and moves redirections into
 * the statement's redirects, then through SplitWords, and the first word picks echo, set, exit or
 * a program run. KVCMD_Expand substitutes %...% variables and batch arguments as a separate pass.
 * KVCMD_SplitLines, KVCMD_StripOuterQuotes and KVCMD_IsBatchName are standalone text helpers.
 */
#include "tools/kvcmd/KvcmdParse.h"
#include "platform/StringCompare.h"


#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Only space and tab separate words; any other character, including other whitespace, belongs to a
// word.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool EqualsNoCase(std::string_view a, const char* b) {
  const size_t n = strlen(b);
  // The length check runs first, so at most a.size() bytes of a are compared.
  return a.size() == n && PLAT_StrNCaseCmp(a.data(), b, n) == 0;
}

// A line after the interpreter's escape pass: ^ removed, redirections taken out. Each
// character remembers whether it was escaped, so an escaped blank or double quote never
// splits a word or opens a quotation later.
struct Cooked {
  std::string chars;
  // One entry per entry of chars; Push is the only writer, so both always have the same length.
  std::vector<bool> literal;
  void Push(char c, bool lit) {
    chars.push_back(c);
    literal.push_back(lit);
  }
  // Cook uses this to tell "a 2>f", which redirects stderr, from "a2>f", where 2 is text and only
  // stdout goes to f.
  bool AtWordStart() const { return chars.empty() || (!literal.back() && IsBlank(chars.back())); }
};

bool ParseInteger(std::string_view s, int64_t* value) {
  if (s.empty()) return false;
  std::string text(s);
  char* end = nullptr;
  errno = 0;
  // errno is cleared first because strtoll sets ERANGE on overflow but never resets it. "12"
  // parses; "12x", "" and out-of-range values fail.
  long long v = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *value = v;
  return true;
}

// Reads a redirection target at s[*pos]: blanks skipped, then one word, quoted or bare,
// with ^ escapes outside quotes and "" inside them.
bool ReadTarget(std::string_view s, size_t* pos, std::string* target) {
  size_t i = *pos;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool inQuotes = false;
  target->clear();
  while (i < s.size()) {
    const char c = s[i];
    if (inQuotes) {
      if (c == '"') {
        // A doubled "" inside quotes yields one quote; a single one closes the quotation and the
        // word goes on, so "a b"c reads as a bc.
        if (i + 1 < s.size() && s[i + 1] == '"') {
          target->push_back('"');
          i += 2;
          continue;
        }
        inQuotes = false;
      } else {
        target->push_back(c);
      }
      ++i;
      continue;
    }
    if (c == '"') {
      inQuotes = true;
      ++i;
      continue;
    }
    if (c == '^') {
      // A ^ at the end of the line adds nothing and moves i past the end, which ends the loop.
      if (i + 1 < s.size()) target->push_back(s[i + 1]);
      i += 2;
      continue;
    }
    // The target stops before an unquoted blank or operator, and *pos is left on it so Cook reads
    // it next.
    if (IsBlank(c) || c == '<' || c == '>' || c == '&' || c == '|') break;
    target->push_back(c);
    ++i;
  }
  *pos = i;
  // ">" at the end of the line or >"" leaves the target empty, and Cook reports it as missing.
  return !target->empty();
}

// The escape and redirection pass. Returns false with *error set on what kvcmd does not understand.
bool Cook(std::string_view s, Cooked* out, PLAT_REDIRECTS* redirects, std::string* error) {
  bool inQuotes = false;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (inQuotes) {
      // Inside quotes everything, even ^, > and &, stays as text; the quotes are kept for
      // SplitWords to remove.
      if (c == '"') inQuotes = false;
      out->Push(c, false);
      ++i;
      continue;
    }
    if (c == '^') {
      if (i + 1 < s.size()) out->Push(s[i + 1], true);
      i += 2;
      continue;
    }
    if (c == '"') {
      inQuotes = true;
      out->Push(c, false);
      ++i;
      continue;
    }
    // Pipes, chaining and input redirection are refused, not passed on as text.
    if (c == '&' || c == '|' || c == '<') {
      *error = std::string("unsupported operator '") + c + "'";
      return false;
    }
    char handle = '1';
    // "1>" or "2>" names a handle only at a word start; a bare '>' means stdout.
    if ((c == '1' || c == '2') && i + 1 < s.size() && s[i + 1] == '>' && out->AtWordStart()) {
      handle = c;
      ++i;
    } else if (c != '>') {
      out->Push(c, false);
      ++i;
      continue;
    }
    // s[i] is '>'.
    ++i;
    bool append = false;
    if (i < s.size() && s[i] == '>') {
      append = true;
      ++i;
    }
    if (i < s.size() && s[i] == '&') {
      // Only "2>&1" is accepted. It clears any stderr file so stderr follows stdout; ">&2", "1>&2"
      // and "2>>&1" are errors.
      if (handle == '2' && !append && i + 1 < s.size() && s[i + 1] == '1') {
        redirects->stderrToStdout = true;
        redirects->stderrPath.clear();
        i += 2;
        continue;
      }
      *error = "unsupported handle redirection";
      return false;
    }
    std::string target;
    if (!ReadTarget(s, &i, &target)) {
      *error = "missing redirection target";
      return false;
    }
    // A later redirection of the same handle overrides an earlier one, and "2>file" after "2>&1"
    // cancels the merge.
    if (handle == '1') {
      redirects->stdoutPath = target;
      redirects->stdoutAppend = append;
    } else {
      redirects->stderrPath = target;
      redirects->stderrAppend = append;
      redirects->stderrToStdout = false;
    }
  }
  return true;
}

struct Word {
  std::string text;
  // echo and set use it to take their raw text after the command word.
  size_t end;  // index in the cooked line just after the word
};

std::vector<Word> SplitWords(const Cooked& line) {
  std::vector<Word> words;
  std::string cur;
  bool started = false, inQuotes = false;
  const size_t n = line.chars.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = line.chars[i];
    const bool lit = line.literal[i];
    // Unescaped quotes are removed but still mark a word as started, so "" gives an empty word; a
    // doubled "" inside quotes gives one quote.
    if (!lit && c == '"') {
      if (inQuotes && i + 1 < n && line.chars[i + 1] == '"' && !line.literal[i + 1]) {
        cur.push_back('"');
        ++i;
      } else {
        inQuotes = !inQuotes;
      }
      started = true;
      continue;
    }
    if (!lit && !inQuotes && IsBlank(c)) {
      if (started) words.push_back(Word{cur, i});
      cur.clear();
      started = false;
      continue;
    }
    cur.push_back(c);
    started = true;
  }
  if (started) words.push_back(Word{cur, n});
  return words;
}

KVCMD_STATEMENT Error(std::string why) {
  KVCMD_STATEMENT st;
  st.kind = KVCMD_ERROR;
  st.text = std::move(why);
  return st;
}

// "set NAME=VALUE" or set "NAME=VALUE"; `from` is just after the word "set".
void ParseSet(const Cooked& line, size_t from, KVCMD_STATEMENT* st) {
  size_t b = from;
  while (b < line.chars.size() && !line.literal[b] && IsBlank(line.chars[b])) ++b;
  std::string content;
  // For set "A=b" x the content is A=b; without a closing quote, the content is everything after
  // the opening one.
  if (b < line.chars.size() && line.chars[b] == '"' && !line.literal[b]) {
    // The quoted form: everything after the last quote is ignored.
    size_t last = line.chars.size();
    for (size_t i = line.chars.size(); i-- > b + 1;) {
      if (line.chars[i] == '"' && !line.literal[i]) {
        last = i;
        break;
      }
    }
    content = line.chars.substr(b + 1, last - b - 1);
  } else {
    content = line.chars.substr(b);
  }
  const size_t eq = content.find('=');
  // A missing '=' or an empty name is an error; an empty value is allowed, so "set A=" gives name
  // A with empty text. The unquoted form keeps trailing blanks in the value.
  if (eq == std::string::npos || eq == 0) {
    *st = Error("set without NAME=VALUE");
    return;
  }
  st->kind = KVCMD_SET;
  st->name = content.substr(0, eq);
  st->text = content.substr(eq + 1);
}

KVCMD_STATEMENT ParseExit(const std::vector<Word>& words) {
  KVCMD_STATEMENT st;
  st.kind = KVCMD_EXIT;
  size_t k = 1;
  // /b is recognised only as the first argument; words after the code are ignored.
  if (k < words.size() && EqualsNoCase(words[k].text, "/b")) {
    st.exitBatchOnly = true;
    ++k;
  }
  if (k < words.size()) {
    st.exitHasCode = true;
    // Like the Windows interpreter, a code that is not a number counts as 0.
    if (!ParseInteger(words[k].text, &st.exitCode)) st.exitCode = 0;
  }
  return st;
}

// Splits off the first blank-separated token of `s` (after blanks).
std::string_view NextToken(std::string_view* s) {
  size_t b = 0;
  while (b < s->size() && IsBlank((*s)[b])) ++b;
  size_t e = b;
  while (e < s->size() && !IsBlank((*s)[e])) ++e;
  std::string_view token = s->substr(b, e - b);
  // *s loses the blanks and the token; the result is empty when only blanks remain.
  s->remove_prefix(e);
  return token;
}

}  // namespace

std::string KVCMD_StripOuterQuotes(std::string_view line) {
  if (line.empty() || line.front() != '"') return std::string(line);
  size_t quotes = 0;
  for (char c : line) quotes += c == '"';
  // With two quotes or fewer the line is kept as it is. Otherwise the first character and the last
  // quote are dropped: "a" "b" becomes a" "b.
  if (quotes <= 2) return std::string(line);
  const size_t last = line.rfind('"');
  std::string out(line.substr(1, last - 1));
  out.append(line.substr(last + 1));
  return out;
}

std::string KVCMD_Expand(std::string_view line, KVCMD_EXPAND_MODE mode, const KVCMD_LOOKUP& lookup,
                         const std::vector<std::string>& batchArgs) {
  const bool batch = mode == KVCMD_EXPAND_BATCH;
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < line.size() && line[i + 1] == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    if (batch && i + 1 < line.size() && isdigit(static_cast<unsigned char>(line[i + 1]))) {
      // Only one digit is read, so %10 gives argument 1 followed by "0". An argument that is
      // missing gives nothing.
      const size_t k = static_cast<size_t>(line[i + 1] - '0');
      if (k < batchArgs.size()) out += batchArgs[k];
      i += 2;
      continue;
    }
    if (batch && i + 1 < line.size() && line[i + 1] == '*') {
      // %* joins arguments 1 onward with single spaces; argument 0 is left out.
      for (size_t k = 1; k < batchArgs.size(); ++k) {
        if (k > 1) out.push_back(' ');
        out += batchArgs[k];
      }
      i += 2;
      continue;
    }
    const size_t close = line.find('%', i + 1);
    if (close == std::string_view::npos) {
      // A % with no closing one is dropped in batch mode and kept on a command line.
      if (!batch) out.push_back('%');
      ++i;
      continue;
    }
    const std::string name(line.substr(i + 1, close - i - 1));
    std::string value;
    if (lookup && lookup(name, &value)) {
      out += value;
      i = close + 1;
    } else if (batch) {
      i = close + 1;
    } else {
      // On a command line an unknown variable stays; its closing % may open the next one.
      out.push_back('%');
      out += name;
      // With A unknown and B set to 1, "%A%B%" gives "%A" and then "1".
      i = close;
    }
  }
  return out;
}

KVCMD_STATEMENT KVCMD_ParseLine(std::string_view line) {
  while (!line.empty() && (IsBlank(line.front()) || line.front() == '@')) line.remove_prefix(1);
  if (line.empty() || line.front() == ':') return KVCMD_STATEMENT{};

  std::string_view rest = line;
  std::string_view first = NextToken(&rest);
  // rem and if are checked on the raw text before Cook, so operators in a comment raise no error.
  if (EqualsNoCase(first, "rem")) return KVCMD_STATEMENT{};
  if (EqualsNoCase(first, "if")) {
    KVCMD_CONDITION cond;
    std::string_view token = NextToken(&rest);
    if (EqualsNoCase(token, "not")) {
      cond.negate = true;
      token = NextToken(&rest);
    }
    if (!EqualsNoCase(token, "errorlevel")) return Error("only \"if [not] errorlevel N command\" is understood");
    if (!ParseInteger(NextToken(&rest), &cond.level)) return Error("if errorlevel needs a number");
    // The rest is parsed recursively, so if-guards nest. Each one is inserted at the front,
    // leaving the outermost condition first.
    KVCMD_STATEMENT inner = KVCMD_ParseLine(rest);
    if (inner.kind == KVCMD_ERROR) return inner;
    // A guarded line holding only a redirection still counts as a command.
    if (inner.kind == KVCMD_NOTHING && inner.redirects.stdoutPath.empty() && inner.redirects.stderrPath.empty())
      return Error("if errorlevel needs a command");
    inner.conditions.insert(inner.conditions.begin(), cond);
    return inner;
  }

  KVCMD_STATEMENT st;
  Cooked cooked;
  std::string error;
  if (!Cook(line, &cooked, &st.redirects, &error)) return Error(error);
  const std::vector<Word> words = SplitWords(cooked);
  if (words.empty()) return st;

  const std::string& command = words[0].text;
  if (EqualsNoCase(command, "echo")) {
    // The text is everything after the one delimiter that ends the word "echo".
    size_t from = words[0].end;
    // Only the one delimiter after "echo" is skipped: "echo  x" prints " x". The trimmed text
    // serves only the on/off test.
    if (from < cooked.chars.size()) ++from;
    std::string text = cooked.chars.substr(from);
    size_t b = text.find_first_not_of(" \t");
    size_t e = text.find_last_not_of(" \t");
    std::string_view trimmed = b == std::string::npos ? std::string_view() : std::string_view(text).substr(b, e - b + 1);
    // The mode switches only when exactly one word follows, so "echo off x" prints its text.
    if (words.size() == 2 && (EqualsNoCase(trimmed, "off") || EqualsNoCase(trimmed, "on"))) {
      st.kind = KVCMD_ECHO_MODE;
      st.echoOn = EqualsNoCase(trimmed, "on");
      return st;
    }
    st.kind = KVCMD_ECHO;
    st.text = text;
    return st;
  }
  if (EqualsNoCase(command, "set")) {
    // ParseSet may replace the whole statement with an error, so the redirects are saved here and
    // put back afterwards.
    PLAT_REDIRECTS redirects = st.redirects;
    ParseSet(cooked, words[0].end, &st);
    st.redirects = redirects;
    return st;
  }
  if (EqualsNoCase(command, "exit")) {
    KVCMD_STATEMENT ex = ParseExit(words);
    // ParseExit builds a fresh statement, so the redirects Cook collected are copied onto it.
    ex.redirects = st.redirects;
    return ex;
  }
  st.kind = KVCMD_RUN;
  for (const Word& w : words) st.words.push_back(w.text);
  return st;
}

std::vector<std::string> KVCMD_SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // One trailing \r is removed from each line. A final newline adds no empty line, "a\n\nb"
    // keeps the empty middle line, and empty text gives no lines.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

bool KVCMD_IsBatchName(const std::string& program) {
  const size_t n = program.size();
  // The suffix test ignores case; names shorter than four characters are never batch names.
  return n >= 4 && (PLAT_StrCaseCmp(program.c_str() + n - 4, ".bat") == 0 || PLAT_StrCaseCmp(program.c_str() + n - 4, ".cmd") == 0);
}
