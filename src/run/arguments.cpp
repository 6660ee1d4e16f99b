// The options a sysop tries first: the help text and the version, answered on
// standard output before anything else happens, so neither opens the screen
// or a data file. Every other first argument is the data path.
#include <string>

#include "console/console.h"
#include "files/files.h"
#include "program.h"
#include "run/run.h"

namespace {

// Matches the whole first argument against the options, case included, and builds the answer in
// one string before a single print. HelpText joins fixed text with the platform's constants, so
// its columns must be kept by padding. AnswerOption returns only for an argument that is no
// option; otherwise it ends the process, so a caller must ask it before opening anything.
std::string HelpText() {
  std::string options = "  -h, --help";
  if (!kPlatformHelpOption.empty()) options += ", " + std::string(kPlatformHelpOption);
  // Pads to the column where the --version line's text starts: "  -h, --help" is 12 characters and
  // gets 6 blanks. A longer list would be cut at 18.
  options.resize(18, ' ');
  std::string numbers(kErrorNumberRange);
  // Two blanks and 14 characters reach column 16, as in the fixed exit code rows.
  numbers.resize(14, ' ');
  std::string text =
      "Usage: vormast DATAPATH\n"
      "       vormast --help | --version\n"
      "\n"
      "Announces each planet whose citadel has risen since the last run, for the\n"
      "game whose data files are in the directory DATAPATH.\n"
      "\n"
      "Files in DATAPATH:\n"
      "  twdata.dat    the game's planet records: read, never written; a run\n"
      "                with news sets its modification time\n"
      "  vormast.dat   the citadel levels last seen: made by the first run, which\n"
      "                announces nothing, and updated at every rise\n"
      "  twgame.log    the game's log: a numbered news line appended for each rise\n"
      "  twopeng.dat   the game's news: the same news appended without the number\n"
      "  vormast.lck   the lock that keeps a second run waiting: made by the\n"
      "                first run, left in place\n"
      "  vormast.jnl   the news a run is about to append, kept until it is\n"
      "                recorded, so that a run cut short is finished by the next\n"
      "\n"
      "Exit codes:\n"
      "  0             the run completed\n"
      "  1             no DATAPATH; twdata.dat not found or not writable; the\n"
      "                program's self-check failed\n";
  text += "  " + numbers + "a file operation failed: its error number (standard output\n";
  text +=
      "                holds the \"Runtime error\" line, standard error the reason)\n"
      "  255           the run was interrupted (";
  text += std::string(kBreakNames) + ")\n\nOptions:\n";
  text += options + "this text\n";
  text += "  --version       the version and the copyright\n";
  // With the prefix the argument no longer equals an option, so AnswerOption lets it through as a
  // path.
  text += "A data directory named like an option is given as " + std::string(".") + kPathSeparator + "--help.\n";
  text += "\nThe manual: " + std::string(kManualPointer) + "\n";
  return text;
}

}  // namespace

void AnswerOption(std::string_view firstArgument) {
  std::string text;
  // Where the platform adds no option, the emptiness test keeps an empty argument from matching it
  // and printing the help.
  if (firstArgument == "--help" || firstArgument == "-h" ||
      (!kPlatformHelpOption.empty() && firstArgument == kPlatformHelpOption))
    text = HelpText();
  else if (firstArgument == "--version")
    text = "vormast " VORMAST_VERSION "\n" + std::string(kCopyrightLine) + "\n";
  else
    return;
  // Tested before the exit, so that unwritten text is not reported as exit code 0.
  if (!PrintLines(text)) FatalStop("vormast: cannot write to standard output");
  EndProcess(kExitCompleted);
}
