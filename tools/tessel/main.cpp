// tessel: a command-line host for the viewer's plug-ins. It loads them as the
// viewer does and talks to them only through their exports. Two roads read a
// pack's bytes themselves, placed by the pack format's own code: `cat`, so
// that an entry of any size streams through bounded memory, and `extract` of
// an entry whose file name an earlier entry took, which the plug-in can only
// write under its own name.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <new>
#include <thread>

#include "commands.h"
#include "plugin_host.h"
#include "progress_bar.h"

namespace {

// Letters to change, add or drop to turn one word into the other.
size_t EditDistance(const std::string& a, const std::string& b) {
  // Levenshtein distance with a single row: row[j] holds the distance from the first i letters of
  // a to the first j letters of b. For example, "lsit" against "list" gives 2, since a swap of two
  // letters counts as two changes.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Before row[j] is overwritten, diagonal is the previous row's value at j-1, which is the cost
    // of reaching the pair of letters just before. The loop keeps it up to date by passing along
    // the old row[j] as it goes.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // The three choices are: drop a letter of a (above plus one), add a letter of b (left plus
      // one), or keep or change a letter (diagonal, plus one only when the letters differ).
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The word where the command should be, when it names none of ours: the
// first argument that is no option and no option's value. Empty when there
// is none or it is a command.
std::string UnknownCommand(const CLI::App& app, int argc, char** argv) {
  // This runs before CLI11 parses, on the raw arguments, so that a misspelt command gets a
  // suggestion instead of CLI11's own error.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // --plugins is the only top-level option that takes a value as a separate word, so that word
    // is skipped. The form --plugins=DIR is one word and falls to the next test.
    if (word == "--plugins") {
      ++i;
      continue;
    }
    // A lone "-" is not taken as an option here, so in the command's place it is reported as an
    // unknown word.
    if (word.size() > 1 && word[0] == '-') continue;
    // The filter that returns true lists every registered command, parsed or not, including the
    // hidden compare.
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
      if (command->get_name() == word) return "";
    }
    // The first free word decides the result: any later word is a command's own argument and is
    // never looked at.
    return word;
  }
  return "";
}

// "did you mean 'list'?" for a command a letter or two away from one of ours.
std::string Suggestion(const CLI::App& app, const std::string& word) {
  std::string best;
  // Starting at 3 means only a distance of 1 or 2 is suggested. Because the comparison is strict,
  // a tie keeps the command registered first.
  size_t bestDistance = 3;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    // Commands in the empty group, such as compare, are never offered.
    if (command->get_group().empty()) continue;  // hidden helpers
    const size_t distance = EditDistance(word, command->get_name());
    if (distance < bestDistance) {
      bestDistance = distance;
      best = command->get_name();
    }
  }
  return best.empty() ? "" : "; did you mean '" + best + "'?";
}

int RunCommand(int argc, char** argv) {
  CLI::App app{"tessel: shows, checks, converts and unpacks files through the viewer's plug-ins",
               "tessel"};
  app.footer(
      "tessel help COMMAND: the options of one command. - stands for standard input\nwherever one "
      "input file is read, and for standard output as convert's OUT.");
  // One command, or --version alone.
  app.require_subcommand(0, 1);
  // Lets top-level options such as --plugins or -q come after the command's name and still reach
  // the main app.
  app.fallthrough();
  std::string pluginDir;
  app.add_option("--plugins", pluginDir,
                 "directory of the plug-in libraries (default: the one tessel is in)")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  bool version = false;
  app.add_flag("-V,--version", version,
               "print tessel's version and what each plug-in says of itself");
  bool quiet = false, verbose = false;
  app.add_flag("-q,--quiet", quiet, "print nothing but errors and what a command was asked for");
  app.add_flag("-v,--verbose", verbose,
               "name the plug-in and its result code in error lines; check names every file");

  std::string helpTopic;
  auto* help = app.add_subcommand("help", "show the usage, or a command's options");
  help->add_option("COMMAND", helpTopic, "the command");

  auto* plugins =
      app.add_subcommand("plugins", "list the plug-ins and what they say of themselves");

  // probe, info and pack all fill this one vector. Only one command is parsed per run, so they
  // never mix.
  std::vector<std::string> files;
  auto* probe = app.add_subcommand("probe", "name the plug-in that recognises each file");
  probe->add_option("FILE", files, "files to probe (- for standard input)")->required();

  bool json = false;
  auto* info = app.add_subcommand(
      "info", "size, depth, encoding and palette of pictures, and whether their data is whole");
  info->add_option("FILE", files, "pictures (- for standard input)")->required();
  info->add_flag("--json", json, "one JSON object per picture and line");

  CheckOptions checkOptions;
  auto* check = app.add_subcommand(
      "check", "decode every picture and read every entry of every pack, reporting each fault");
  check->add_option("FILE", checkOptions.files, "pictures and packs (- for standard input)")
      ->required();
  check->add_flag("--json", checkOptions.json, "one JSON object per file and line");
  check->add_option("--max-pixels", checkOptions.maxPixels,
                    "count pictures of more pixels than this as faults, undecoded "
                    "(default 268435456; 0: no limit)");

  ConvertOptions convertOptions;
  // hardware_concurrency may report 0 when it cannot tell, and the max keeps at least one job in
  // that case.
  convertOptions.jobs = std::max(1u, std::thread::hardware_concurrency());
  auto* convert = app.add_subcommand(
      "convert",
      "decode pictures to PNG or BMP: IN OUT (- for standard output), or IN... -o DIR "
      "(in parallel)");
  convert
      ->add_option("FILE", convertOptions.files,
                   "IN OUT, or the inputs with -o (IN - for standard input)")
      ->required();
  convert->add_option("-o,--output", convertOptions.outputDir,
                      "directory for the outputs, named after the inputs");
  convert
      ->add_option("--format", convertOptions.format,
                   "png or bmp (default: from OUT's name; png with -o)")
      ->check(CLI::IsMember({"png", "bmp"}));
  convert->add_option("-j,--jobs", convertOptions.jobs, "pictures decoded at once")
      ->check(CLI::Range(1u, 256u));
  convert->add_option("--max-pixels", convertOptions.maxPixels,
                      "refuse pictures of more pixels than this, before decoding them "
                      "(default 268435456; 0: no limit)");

  EncodeOptions encodeOptions;
  auto* encode = app.add_subcommand("encode", "make a KZX picture from a PNG or BMP");
  encode->add_option("IN", encodeOptions.input, "PNG or BMP picture (- for standard input)")
      ->required();
  encode->add_option("OUT", encodeOptions.output, "KZX file to write")->required();
  encode
      ->add_option("--encoding", encodeOptions.encoding,
                   "auto (the smaller of the two), bitstream or chunked (which holds at "
                   "most 255 colours of a reduced picture)")
      ->check(CLI::IsMember({"auto", "bitstream", "chunked"}));
  encode->add_option("--crop", encodeOptions.crop, "keep only the rectangle WxH+X+Y");
  encode
      ->add_option("--shrink", encodeOptions.shrink,
                   "make the picture N times smaller in each direction (after --crop)")
      ->check(CLI::Range(1u, 65535u));
  encode
      ->add_option("--dither", encodeOptions.dither,
                   "dithering when colours must be reduced, 0 (none) to 1 (full, default)")
      ->check(CLI::Range(0.0f, 1.0f));
  encode->add_option("--max-pixels", encodeOptions.maxPixels,
                     "refuse pictures of more pixels than this, before decoding a PNG "
                     "(default 268435456; 0: no limit)");

  bool coloursOnly = false;
  std::string first, second;
  auto* compare = app.add_subcommand("compare", "compare two pictures pixel by pixel");
  // An empty group hides compare from the usage text and from Suggestion, but `tessel help
  // compare` still finds it.
  compare->group("");  // a helper of the round-trip tests
  compare->add_option("A", first)->required();
  compare->add_option("B", second)->required();
  compare->add_flag("--colours-only", coloursOnly, "compare colours, not indices");

  std::string pack;
  ListOptions listOptions;
  auto* list = app.add_subcommand("list", "list the entries of a pack");
  // -h is list's, for sizes, as ls and du have it; --help stays.
  list->set_help_flag("--help", "Print this help message and exit");
  list->add_option("PACK", listOptions.pack, "pack file (- for standard input)")->required();
  list->add_flag("--json", listOptions.json, "one JSON object per entry and line");
  list->add_flag("-h,--human-readable", listOptions.readable,
                 "sizes in KiB, MiB and GiB, and a total line");
  list->add_option("--sort", listOptions.sort, "name, size or position (default: as stored)")
      ->check(CLI::IsMember({"name", "size", "position"}));

  ExtractOptions extractOptions;
  auto* extract = app.add_subcommand("extract", "extract entries of a pack into a directory");
  extract->add_option("PACK", extractOptions.pack, "pack file (- for standard input)")->required();
  extract->add_option("NAME", extractOptions.names, "entries to extract (default: all)");
  extract->add_option("-o,--output", extractOptions.outputDir,
                      "directory to extract into, created if missing (default: .)");
  extract->add_flag("-i,--ignore-case", extractOptions.ignoreCase,
                    "find names without regard to letter case");

  std::string entryName;
  bool catIgnoreCase = false;
  auto* cat = app.add_subcommand("cat", "write one entry of a pack to standard output");
  cat->add_option("PACK", pack, "pack file (- for standard input)")->required();
  cat->add_option("NAME", entryName, "the entry")->required();
  cat->add_flag("-i,--ignore-case", catIgnoreCase, "find the name without regard to letter case");

  std::string packOut;
  // This is the layout used when --layout is not given; the check allows only 1 or 2.
  int layout = 2;
  auto* packCommand = app.add_subcommand("pack", "make a pack of files, named by their base names");
  packCommand->add_option("OUT", packOut, "pack file to write")->required();
  packCommand->add_option("FILE", files, "files to store")->required();
  packCommand->add_option("--layout", layout, "catalogue layout 1 or 2 (default 2)")
      ->check(CLI::IsMember({1, 2}));

#ifdef TESSEL_HAVE_MOUNT
  MountOptions mountOptions;
  auto* mount = app.add_subcommand("mount", "show a pack's entries as files of a read-only folder");
  mount->add_option("PACK", mountOptions.pack, "pack file")->required();
  mount->add_option("DIR", mountOptions.directory, "folder to mount it on")->required();
  mount->add_flag("--foreground", mountOptions.foreground,
                  "stay in the terminal until unmounted (Ctrl-C unmounts)");
#endif

  // The raw word is passed through Printable before it is echoed in the error line.
  const std::string unknown = UnknownCommand(app, argc, argv);
  if (!unknown.empty()) {
    ReportError("'" + Printable(unknown) + "' is no command" + Suggestion(app, unknown) +
                " (tessel help lists them)");
    return ExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A zero exit code here means help was asked for, and app.exit prints it. Every other parse
    // error is a usage error.
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    // After a failed parse, get_subcommands() lists the command parsed so far, if any, so the hint
    // can name that command's help.
    ReportError(std::string(e.what()) + " (see tessel help" +
                (app.get_subcommands().empty() ? "" : " " + app.get_subcommands()[0]->get_name()) +
                ")");
    return ExitUsage;
  }
  // -q wins when it is given together with -v.
  SetVerbosity(quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal);

  // --version is handled before the missing-command check, which is why require_subcommand allows
  // zero commands.
  if (version) return RunVersion(pluginDir);
  // Without a command or --version, the usage is printed to standard output and the error goes
  // through ReportError.
  if (app.get_subcommands().empty()) {
    std::fputs(app.help().c_str(), stdout);
    ReportError("a command is required");
    return ExitUsage;
  }
  if (help->parsed()) {
    // The whole usage, not the help command's own, which App::help would give.
    if (helpTopic.empty()) {
      // The formatter is asked for the main app's full usage under the name "tessel".
      std::fputs(app.get_formatter()->make_help(&app, "tessel", CLI::AppFormatMode::Normal).c_str(),
                 stdout);
      return ExitOk;
    }
    // The topic must match a command's name exactly, including hidden commands; a near miss gets
    // the same suggestion as an unknown command.
    for (CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
      if (command->get_name() == helpTopic) {
        std::fputs(command->help("tessel").c_str(), stdout);
        return ExitOk;
      }
    }
    ReportError("'" + Printable(helpTopic) + "' is no command" + Suggestion(app, helpTopic) +
                " (tessel help lists them)");
    return ExitUsage;
  }

  // Every command runs inside this try, so running out of memory anywhere ends with ExitFailed and
  // one error line instead of an uncaught exception.
  try {
    if (plugins->parsed()) return RunPlugins(pluginDir);
    if (probe->parsed()) return RunProbe(pluginDir, files);
    if (info->parsed()) return RunInfo(pluginDir, files, json);
    if (check->parsed()) return RunCheck(pluginDir, checkOptions);
    if (convert->parsed()) return RunConvert(pluginDir, convertOptions);
    if (encode->parsed()) return RunEncode(encodeOptions);
    if (compare->parsed()) return RunCompare(first, second, coloursOnly);
    if (list->parsed()) return RunList(pluginDir, listOptions);
    if (extract->parsed()) return RunExtract(pluginDir, extractOptions);
    if (cat->parsed()) return RunCat(pluginDir, pack, entryName, catIgnoreCase);
    if (packCommand->parsed()) return RunPack(packOut, files, layout);
#ifdef TESSEL_HAVE_MOUNT
    if (mount->parsed()) return RunMount(mountOptions);
#endif
  } catch (const std::bad_alloc&) {
    ReportError("out of memory");
    return ExitFailed;
  }
  // Each registered command has a branch above, and help and the empty case return earlier, so
  // this is only reached if none of the branches matched.
  return ExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  // Past a file-size limit a write should fail with a reason we can report,
  // not end tessel with a half-written temporary file behind.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // The command's status is passed through FinishStandardOutput, and its result is what main
  // returns.
  const int status = FinishStandardOutput(RunCommand(argc, argv));
  EndAsStopped();
  return status;
}
