// kvcmd: runs "/c <command line>" the way the program expects of the system command
// interpreter: one command line, or a batch file line by line, programs started directly.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/TextFile.h"
#include "tools/kvcmd/KvcmdParse.h"
#include "platform/StringCompare.h"

namespace {

const int64_t kNotFoundStatus = 9009;
const int64_t kSyntaxErrorStatus = 255;
// A batch file passes control to another one it names; bound a file that names itself.
const int kMaxBatchDepth = 64;

struct Context {
  int64_t errorlevel = 0;
  bool echoOn = true;
  bool stop = false;  // exit, an error, or control passed to another batch file
};

// Variable names ignore letter case, as on Windows.
bool FindVariableName(const std::string& name, std::string* actual) {
  std::string value;
  if (PLAT_GetEnv(name.c_str(), &value)) {
    *actual = name;
    return true;
  }
  for (const std::string& n : PLAT_EnvNames()) {
    if (PLAT_StrCaseCmp(n.c_str(), name.c_str()) == 0) {
      *actual = n;
      return true;
    }
  }
  return false;
}

KVCMD_LOOKUP LookupIn(const Context* ctx) {
  return [ctx](const std::string& name, std::string* value) {
    if (name.empty()) return false;
    std::string actual;
    if (FindVariableName(name, &actual)) return PLAT_GetEnv(actual.c_str(), value);
    if (PLAT_StrCaseCmp(name.c_str(), "ERRORLEVEL") == 0) {
      *value = std::to_string(ctx->errorlevel);
      return true;
    }
    return false;
  };
}

// "set NAME=" removes the variable, as on Windows.
int32_t SetVariable(const std::string& name, const std::string& value) {
  std::string actual;
  const bool exists = FindVariableName(name, &actual);
  if (value.empty()) return exists ? PLAT_UnsetEnv(actual.c_str()) : 0;
  return PLAT_SetEnv(exists ? actual.c_str() : name.c_str(), value.c_str());
}

// Opens one redirection target of a built-in command; a link there is refused, not
// written through (nor removed: it may be one of the system's, such as /dev/stderr).
bool OpenBuiltinTarget(const std::string& path, bool append, FILE** stream) {
  const int32_t rc = PLAT_OpenForWriting(path.c_str(), append, stream);
  if (rc == 0) return true;
  if (rc == PLAT_E_LINK) fprintf(stderr, "kvcmd: '%s' is a link; it is not written through.\n", path.c_str());
  else fprintf(stderr, "kvcmd: cannot open '%s'.\n", path.c_str());
  return false;
}

// A built-in command opens its redirection targets as the interpreter would (creating or
// truncating them); *out receives the standard-output target, if any.
bool OpenBuiltinTargets(const PLAT_REDIRECTS& r, FILE** out) {
  *out = nullptr;
  if (!r.stderrPath.empty()) {
    FILE* f = nullptr;
    if (!OpenBuiltinTarget(r.stderrPath, r.stderrAppend, &f)) return false;
    fclose(f);
  }
  return r.stdoutPath.empty() || OpenBuiltinTarget(r.stdoutPath, r.stdoutAppend, out);
}

bool HasRedirects(const PLAT_REDIRECTS& r) {
  return !r.stdoutPath.empty() || !r.stderrPath.empty() || r.stderrToStdout;
}

void RunStatement(const KVCMD_STATEMENT& st, Context* ctx, int depth);

void RunBatch(const std::string& path, const std::vector<std::string>& args, Context* ctx, int depth) {
  std::string text;
  if (PLAT_ReadTextFile(path.c_str(), &text) != 0) {
    fprintf(stderr, "kvcmd: cannot read '%s'.\n", path.c_str());
    ctx->errorlevel = 1;
    return;
  }
  const KVCMD_LOOKUP lookup = LookupIn(ctx);
  for (const std::string& raw : KVCMD_SplitLines(text)) {
    RunStatement(KVCMD_ParseLine(KVCMD_Expand(raw, KVCMD_EXPAND_BATCH, lookup, args)), ctx, depth);
    if (ctx->stop) break;
  }
}

void RunCommand(const KVCMD_STATEMENT& st, Context* ctx, int depth) {
  const std::string& program = st.words[0];
  if (KVCMD_IsBatchName(program)) {
    if (!PLAT_Exists(program.c_str()) || PLAT_IsDirectory(program.c_str())) {
      fprintf(stderr, "kvcmd: %s: program not found.\n", program.c_str());
      ctx->errorlevel = kNotFoundStatus;
      return;
    }
    if (HasRedirects(st.redirects) || depth >= kMaxBatchDepth) {
      fputs(HasRedirects(st.redirects) ? "kvcmd: a batch file cannot be redirected.\n"
                                       : "kvcmd: batch files nested too deeply.\n",
            stderr);
      ctx->errorlevel = kSyntaxErrorStatus;
      ctx->stop = true;
      return;
    }
    RunBatch(program, st.words, ctx, depth + 1);
    // As on Windows, control passes to the named batch file and does not come back.
    ctx->stop = true;
    return;
  }
  int32_t status = 0;
  switch (PLAT_SpawnProgram(st.words, st.redirects, &status)) {
    case PLAT_SPAWN_OK:
      ctx->errorlevel = status;
      break;
    case PLAT_SPAWN_NOT_FOUND:
      fprintf(stderr, "kvcmd: %s: program not found.\n", program.c_str());
      ctx->errorlevel = kNotFoundStatus;
      break;
    case PLAT_SPAWN_REDIRECT:
      fputs("kvcmd: a redirection target cannot be opened (a link there is never written through).\n", stderr);
      ctx->errorlevel = 1;
      break;
    default:
      fprintf(stderr, "kvcmd: '%s' cannot be started.\n", program.c_str());
      ctx->errorlevel = 1;
      break;
  }
}

void RunStatement(const KVCMD_STATEMENT& st, Context* ctx, int depth) {
  for (const KVCMD_CONDITION& cond : st.conditions) {
    const bool holds = (ctx->errorlevel >= cond.level) != cond.negate;
    if (!holds) return;
  }
  FILE* out = nullptr;
  switch (st.kind) {
    case KVCMD_NOTHING:
    case KVCMD_ECHO:
    case KVCMD_SET:
      if (!OpenBuiltinTargets(st.redirects, &out)) {
        ctx->errorlevel = 1;
        return;
      }
      break;
    default:
      break;
  }
  switch (st.kind) {
    case KVCMD_NOTHING:
      break;
    case KVCMD_ECHO_MODE:
      // Commands are never echoed (standard output belongs to the caller); the state only
      // answers a bare "echo".
      ctx->echoOn = st.echoOn;
      break;
    case KVCMD_ECHO: {
      std::string text = st.text;
      if (text.find_first_not_of(" \t") == std::string::npos) text = ctx->echoOn ? "ECHO is on." : "ECHO is off.";
      text.push_back('\n');
      fwrite(text.data(), 1, text.size(), out ? out : stdout);
      break;
    }
    case KVCMD_SET:
      if (SetVariable(st.name, st.text) != 0) {
        fprintf(stderr, "kvcmd: cannot set the variable '%s'.\n", st.name.c_str());
        ctx->errorlevel = 1;
      }
      break;
    case KVCMD_EXIT:
      if (st.exitHasCode) ctx->errorlevel = st.exitCode;
      ctx->stop = true;
      break;
    case KVCMD_RUN:
      RunCommand(st, ctx, depth);
      break;
    case KVCMD_ERROR:
    default:
      // The line itself is not shown: it may hold a password.
      fprintf(stderr, "kvcmd: %s.\n", st.text.c_str());
      ctx->errorlevel = kSyntaxErrorStatus;
      ctx->stop = true;
      break;
  }
  if (out) fclose(out);
}

// A process exit code keeps only the low 8 bits; a failure must never read as success.
int ExitCodeOf(int64_t status) {
  int code = static_cast<int>(status & 0xFF);
  if (status != 0 && code == 0) code = 255;
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || PLAT_StrCaseCmp(argv[1], "/c") != 0) {
    fputs("usage: kvcmd /c <command line>\n", stderr);
    return 1;
  }
  // The rest of the arguments is the command line, as the C runtime would have passed it.
  std::string line;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) line.push_back(' ');
    line += argv[i];
  }
  Context ctx;
  line = KVCMD_StripOuterQuotes(line);
  RunStatement(KVCMD_ParseLine(KVCMD_Expand(line, KVCMD_EXPAND_COMMAND_LINE, LookupIn(&ctx))), &ctx, 0);
  fflush(stdout);
  return ExitCodeOf(ctx.errorlevel);
}
