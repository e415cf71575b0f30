// The language kvcmd understands, as pure functions (no OS calls): the outer-quote rule
// of "/c", variable expansion, and the parsing of one command or batch line.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Process.h"

// The outer-quote rule of "/c": a line that starts with a double quote and holds more
// than two double quotes loses its first and its last one; any other line is unchanged.
std::string KVCMD_StripOuterQuotes(std::string_view line);

enum KVCMD_EXPAND_MODE : int32_t {
  KVCMD_EXPAND_COMMAND_LINE = 0,  // a "/c" line: an unknown %NAME% stays as written
  KVCMD_EXPAND_BATCH = 1,         // a batch line: an unknown %NAME% and a lone % vanish; %0..%9 and %*
};

// Returns true and the value when the variable is set.
using KVCMD_LOOKUP = std::function<bool(const std::string& name, std::string* value)>;

// Expands %NAME% through `lookup` and turns %% into one % in both modes (the program's
// batch escaping doubles every % it writes, on "/c" lines too). In batch mode %0..%9 are
// `batchArgs` (missing ones are empty) and %* is %1 and the later ones joined with blanks.
// An expanded value is not scanned again.
std::string KVCMD_Expand(std::string_view line, KVCMD_EXPAND_MODE mode, const KVCMD_LOOKUP& lookup,
                         const std::vector<std::string>& batchArgs = {});

enum KVCMD_KIND : int32_t {
  KVCMD_NOTHING = 0,    // empty line, label, rem, or only redirections
  KVCMD_ECHO_MODE = 1,  // "echo off" / "echo on"
  KVCMD_ECHO = 2,       // "echo <text>"
  KVCMD_SET = 3,        // "set NAME=VALUE" or set "NAME=VALUE"
  KVCMD_EXIT = 4,       // "exit [/b] [N]"
  KVCMD_RUN = 5,        // a program (or a batch file) with its arguments
  KVCMD_ERROR = 6,      // something kvcmd does not understand; `text` says what
};

// "if [not] errorlevel N": holds when the last status is >= N (negated with "not").
struct KVCMD_CONDITION {
  bool negate = false;
  int64_t level = 0;
};

struct KVCMD_STATEMENT {
  KVCMD_KIND kind = KVCMD_NOTHING;
  std::vector<KVCMD_CONDITION> conditions;  // all must hold for the statement to run
  std::vector<std::string> words;           // KVCMD_RUN: the program and its arguments
  std::string name;                         // KVCMD_SET: the variable
  std::string text;                         // KVCMD_ECHO: the text; KVCMD_SET: the value; KVCMD_ERROR: why
  bool echoOn = false;                      // KVCMD_ECHO_MODE
  bool exitBatchOnly = false;               // KVCMD_EXIT: "/b" was given
  bool exitHasCode = false;                 // KVCMD_EXIT: N was given
  int64_t exitCode = 0;
  PLAT_REDIRECTS redirects;                 // targets already unquoted and unescaped
};

// Parses one line whose variables are already expanded. Outside double quotes ^ makes
// the next character literal and >, >>, 1>, 2>, 2>>, 2>&1 redirect (target quoted or bare);
// & | < outside quotes are not understood (KVCMD_ERROR). Words split at blanks and tabs
// outside quotes; inside quotes "" stands for one literal double quote. Leading @ and
// blanks are dropped; "rem" lines and ":" labels are nothing.
KVCMD_STATEMENT KVCMD_ParseLine(std::string_view line);

// Splits a batch file's bytes into lines at LF, dropping the CR of CR LF.
std::vector<std::string> KVCMD_SplitLines(std::string_view text);

// True when `program` names a batch file (ends in .bat or .cmd, any case).
bool KVCMD_IsBatchName(const std::string& program);
