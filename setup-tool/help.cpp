#include "setup-tool/help.h"

namespace tintdock::setup {

const char* const kHelpText = R"HELP(NAME
    tintdock-setup - check a browser host's registration; merge an AI tool's settings

SYNOPSIS
    tintdock-setup check-host [--json] [--timeout SECONDS] [--name NAME]
                              [--extension-id ID]... MANIFEST...
    tintdock-setup merge-config [--format mcpServers|servers] --name KEY --entry JSON FILE
    tintdock-setup --help | --version

DESCRIPTION
    The steps of Tintdock's set-up that a shell cannot do alone, for the two scripts that come
    with the programs: tintdock-install-native-host --check runs check-host, and
    tintdock-mcp-config --merge runs merge-config. It needs nothing the system lacks.

COMMANDS
    check-host
        Tries each MANIFEST (a browser's native-messaging manifest, NAME.json in its
        NativeMessagingHosts folder) as the browser would. It reads the manifest and checks
        it: a JSON object whose name is NAME, whose type is "stdio", whose allowed_origins
        are chrome-extension://ID/ origins (ID: 32 letters a to p), every --extension-id
        among them, and whose path is the absolute path of an executable file. On macOS it
        then asks `xattr -p com.apple.quarantine PROGRAM` whether the program carries the
        quarantine flag of a download not yet allowed, and `codesign --verify --strict`
        whether its code signature holds for this Mac's processor (an Intel Mac runs a
        program without one); for each problem it prints the command that fixes it. Last
        it starts the program as the browser does (the first allowed origin as its one
        argument, in the program's folder), sends {"type":"ping"} in the browser's frame (a
        4-byte length in the machine's byte order, then the JSON text) and reads one frame
        back. A program that has not answered within the timeout is killed; one that ends
        without a whole reply is reported with its exit status, or with the signal that
        killed it and that signal's likely cause. Changes nothing.

    merge-config
        Puts the JSON object JSON under KEY in the section object of the JSON settings file
        FILE ("mcpServers" or "servers", after --format): an entry of that key is replaced
        where it stands, a new one goes last, a missing section is added last, and every
        other member of the file stays, in its order, each number as it was written. The
        file is written whole into a temporary file beside it and renamed over it, keeping
        its permission bits (a new file gets 0600, and its folder is made); a FILE that is
        a symbolic link is written where the link points. A missing or blank FILE counts as
        an empty object. A FILE that is not plain JSON (comments, trailing commas, NaN, a key
        given twice in one object, text that is not UTF-8), or not an object, or whose
        section is not an object, is left unchanged.

OPTIONS
    check-host:
    --json
        Print one JSON object (JSON OUTPUT below) instead of lines for a person.
    --timeout SECONDS
        How long to wait for the program's reply. Default: 5.
    --name NAME
        The host name every MANIFEST must hold. Default: each file's own name, without its
        folder and ".json".
    --extension-id ID
        An extension that must be among the allowed origins: its id, or its origin
        chrome-extension://ID/. Repeatable.

    merge-config:
    --format mcpServers|servers
        The section the entry goes into. Default: mcpServers.
    --name KEY
        The entry's key in the section.
    --entry JSON
        The entry, the text of a JSON object.

    -h, --help
        Print this text.
    --version
        Print the version.

OUTPUT
    check-host prints "checking MANIFEST" and then a line per check: "  ok     ..." for a
    check passed, "  WRONG  ..." for a problem, "  note   ..." for one that could not be
    made (a tool missing); after a problem with a known fix, "         fix: COMMAND" with
    the command as a shell takes it. Last comes "N problem(s) found" or "the host is
    registered and answers". merge-config prints what it did: added (or replaced) "KEY" in
    "SECTION" of FILE, with " (new file)" when it made FILE. Errors go to standard error.

JSON OUTPUT
    check-host --json prints one object. Its shape is version 1: members may be added, but
    none changes its meaning or goes away without a new version.
      version        1
      platform       "macos" or "linux": the system whose checks were made
      ok             true when no problem was found
      problems       the number of problems found
      manifests      an object per MANIFEST, in the order given:
        file         the manifest's path, as given
        name         the host name it must hold
        program      the path it names, or null
        ok, problems as above, for this manifest
        checks       an object per check, in the order made:
          check      what was checked: manifest, name, type, allowed_origins, extension,
                     path, program, quarantine, signature or ping
          status     "ok", "wrong" (a problem) or "note" (could not be checked)
          message    the line the text output prints for it
          fix        a command that fixes the problem; only where one is known
          reply      ping: the object the program answered
          milliseconds  ping: the time from the start to a pong
          exitStatus ping: the exit status of a program that ended without a whole reply
          signal     ping: {"number": N, "name": "SIGKILL"} for a program a signal killed

ENVIRONMENT
    TINTDOCK_SETUP_PLATFORM
        "macos" or "linux": check as on that system instead of the one this runs on (for
        tests).
    PATH
        Where xattr and codesign are found.

EXIT STATUS
    0 when every manifest is right and its program answered, or the file was merged; 1 when
    a problem was found or the work failed; 2 for a usage error.

EXAMPLES
    tintdock-setup check-host --extension-id abcdefghijklmnopabcdefghijklmnop \
        ~/.config/google-chrome/NativeMessagingHosts/com.tintdock.helper.json
    tintdock-setup check-host --json "$HOME/Library/Application Support/Google/Chrome/NativeMessagingHosts/com.tintdock.helper.json"
    tintdock-setup merge-config --name tintdock --entry '{"command": "/usr/local/bin/TintdockMCP", "args": ["--client", "cursor"]}' ~/.cursor/mcp.json
)HELP";

}  // namespace tintdock::setup
