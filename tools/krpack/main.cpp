// krpack: the pack tool. See Usage() for the command line.
#include <iostream>
#include <string>
#include <vector>

#include "krpack.h"

namespace {

// The usage text: --help prints it to standard output, and a missing or unknown command prints it
// to standard error.
const char* kUsage =
    "usage:\n"
    "  krpack create OUT.kpf DIR [--store]   pack every file below DIR (names relative to DIR)\n"
    "  krpack list PACK                      show each entry: kind, compression, sizes, name\n"
    "  krpack extract PACK DIR               write every entry below DIR\n"
    "  krpack verify PACK                    check every entry and what repair data could mend\n"
    "  krpack append ENGINE PACKS... -o OUT  single-file build: ENGINE with PACKS appended\n"
    "  krpack --help\n"
    "\n"
    "create compresses an entry when that makes it smaller (--store: never) and adds repair\n"
    "data to every entry. File names must be UTF-8 (or CP932 bytes) that Shift-JIS can hold.\n"
    "append merges PACKS as the engine would (update1.kpf .. update9.kpf replace entries of\n"
    "the others) into the one pack a single-file build carries.\n"
    "verify exits with 0 only when every entry is intact.\n";

// Prints the usage text to `out` and returns `code`, so a caller can return it straight from main
// as the exit status.
int Usage(std::ostream& out, int code) {
    out << kUsage;
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // Leaves argv[0] out, so args[0] is the command and the rest are its operands.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage(std::cerr, 1);
    const std::string command = args[0];
    if (command == "--help" || command == "-h" || command == "help") return Usage(std::cout, 0);
    std::vector<std::string> rest(args.begin() + 1, args.end());
    // A --help or -h anywhere after the command wins over the command, even when the other
    // arguments are wrong.
    for (const std::string& a : rest)
        if (a == "--help" || a == "-h") return Usage(std::cout, 0);

    if (command == "create") {
        bool store = false;
        std::vector<std::string> positional;
        for (const std::string& a : rest) {
            if (a == "--store") {
                store = true;
            } else if (a.size() > 1 && a[0] == '-') {
                return krpack::Fail("create: unknown option " + a);
            } else {
                positional.push_back(a);
            }
        }
        // --store may stand anywhere: "create a.kpf data --store" and "create --store a.kpf data"
        // both leave positional as {a.kpf, data}.
        if (positional.size() != 2) return krpack::Fail("create needs OUT.kpf and DIR (see krpack --help)");
        return krpack::Create(positional[0], positional[1], store);
    }
    if (command == "list" || command == "verify") {
        if (rest.size() != 1) return krpack::Fail(command + " needs exactly one PACK (see krpack --help)");
        // The exit status of List or Verify is returned unchanged.
        return command == "list" ? krpack::List(rest[0]) : krpack::Verify(rest[0]);
    }
    if (command == "extract") {
        if (rest.size() != 2) return krpack::Fail("extract needs PACK and DIR (see krpack --help)");
        return krpack::Extract(rest[0], rest[1]);
    }
    if (command == "append") {
        std::string out;
        std::vector<std::string> positional;
        for (size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == "-o") {
                if (i + 1 >= rest.size()) return krpack::Fail("append: -o needs a file name");
                if (!out.empty()) return krpack::Fail("append: -o given twice");
                // Takes the word after -o, so the output name never lands among the positional
                // words.
                out = rest[++i];
            } else if (rest[i].size() > 1 && rest[i][0] == '-') {
                return krpack::Fail("append: unknown option " + rest[i]);
            } else {
                positional.push_back(rest[i]);
            }
        }
        if (out.empty()) return krpack::Fail("append needs -o OUT (see krpack --help)");
        if (positional.size() < 2)
            return krpack::Fail("append needs ENGINE and at least one PACK (see krpack --help)");
        // The first positional word is the engine. All later words are packs, kept in command-line
        // order, which Append uses when it merges them.
        std::vector<std::string> packs(positional.begin() + 1, positional.end());
        return krpack::Append(positional[0], packs, out);
    }
    // Fail's status is dropped: an unknown command exits with 1 through Usage, after the usage
    // text.
    krpack::Fail("unknown command '" + command + "'");
    return Usage(std::cerr, 1);
}
