// The options a sysop tries first: the help text and the version, answered on
// standard output before anything else happens, so neither opens the screen
// or a data file. Every other first argument is the data path.
#include <string>

#include "console/console.h"
#include "files/files.h"
#include "run/run.h"

namespace {

std::string HelpText() {
  std::string options = "  -h, --help";
  if (!kPlatformHelpOption.empty()) options += ", " + std::string(kPlatformHelpOption);
  options.resize(18, ' ');
  std::string dotted = std::string(".") + kPathSeparator + "--help";
  return "Usage: vormast DATAPATH\n"
         "       vormast --help | --version\n"
         "\n"
         "Announces each planet whose citadel has risen since the last run, for the\n"
         "game whose data files are in the directory DATAPATH.\n"
         "\n"
         "Files in DATAPATH:\n"
         "  twdata.dat    the game's planet records: read; the record of a planet\n"
         "                whose citadel rose is written back unchanged\n"
         "  vormast.dat   the citadel levels last seen: made by the first run, which\n"
         "                announces nothing, and updated at every rise\n"
         "  twgame.log    the game's log: a numbered news line appended for each rise\n"
         "  twopeng.dat   the game's news: the same news appended without the number\n"
         "\n"
         "Exit codes:\n"
         "  0             the run completed\n"
         "  1             no DATAPATH; twdata.dat not found or not writable; the\n"
         "                program's self-check failed\n"
         "  2 to 254      a file operation failed: its error number (standard output\n"
         "                holds the \"Runtime error\" line, standard error the reason)\n"
         "  255           the run was interrupted (Ctrl-C)\n"
         "\n"
         "Options:\n" +
         options + "this text\n" +
         "  --version       the version and the copyright\n"
         "A data directory named like an option is given as " + dotted + ".\n"
         "\n"
         "The manual: " + std::string(kManualPointer) + "\n";
}

}  // namespace

void AnswerOption(std::string_view firstArgument) {
  std::string text;
  if (firstArgument == "--help" || firstArgument == "-h" ||
      (!kPlatformHelpOption.empty() && firstArgument == kPlatformHelpOption))
    text = HelpText();
  else if (firstArgument == "--version")
    text = "vormast " VORMAST_VERSION "\n" + std::string(kCopyrightLine) + "\n";
  else
    return;
  if (!PrintLines(text)) FatalStop("vormast: cannot write to standard output");
  EndProcess(0);
}
