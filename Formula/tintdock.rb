# Homebrew formula for the Tintdock companion programs, built from source with CMake.
#
# This repository is its own tap (Homebrew finds formulae in its Formula/ folder):
#
#   brew tap tintdock/tintdock /path/to/a/clone/of/this/repository   (or the clone's address)
#   brew install tintdock/tintdock/tintdock
#   brew test tintdock/tintdock/tintdock
#
# The source is the tap's own clone, at the tip of its main branch, so the formula always
# builds the commit it came with. The build is the one `scripts/build --programs --prefix P`
# makes (packaging/homebrew_formula_test.rb checks that they agree): Release, tests off, the
# three hosts and tintdock-setup, installed stripped with the two user scripts into bin/.
class Tintdock < Formula
  TAP_ROOT = File.expand_path("..", __dir__).freeze

  desc "Carries the palettes saved by the Tintdock app to browsers and AI tools"
  homepage "file://#{TAP_ROOT}/README.md"
  url "file://#{TAP_ROOT}", using: :git, branch: "main"
  version File.read(File.join(TAP_ROOT, "CMakeLists.txt"))[/^project\(.*VERSION (\d+\.\d+\.\d+)/, 1]
  head "file://#{TAP_ROOT}", using: :git, branch: "main"

  depends_on "cmake" => :build
  depends_on "ninja" => :build
  depends_on "nlohmann-json" => :build
  depends_on "simdjson"
  uses_from_macos "expat"

  # The programs, as the project's install rules name them, and the user scripts beside them.
  PROGRAMS = %w[TintDockHelper TintdockMCP TintdockHost tintdock-setup].freeze

  def install
    # Homebrew's shared simdjson rather than the source archive the Linux build caches.
    system "cmake", "-S", ".", "-B", "build", "-G", "Ninja", "-DTINTDOCK_BUILD_TESTS=OFF",
           "-DCMAKE_BUILD_TYPE=Release", "-DTINTDOCK_SYSTEM_SIMDJSON=ON", *std_cmake_args
    system "cmake", "--build", "build", "--target", *PROGRAMS
    system "cmake", "--install", "build", "--strip"
  end

  def caveats
    <<~EOS
      Register the browser host for the Tintdock extension (its id is on the browser's
      extensions page), then check it as the browser would:
        tintdock-install-native-host --extension-id ID --browser chrome
        tintdock-install-native-host --extension-id ID --browser chrome --check
      Configure an AI tool:
        tintdock-mcp-config --client claude-desktop
    EOS
  end

  test do
    require "json"

    # A ping in the browser's native-messaging frame: a 4-byte length in the machine's byte
    # order (little-endian on Intel and Apple silicon), then the JSON text; the reply comes back
    # framed the same way.
    ping = '{"type":"ping"}'
    origin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"
    reply = pipe_output("#{bin}/TintDockHelper #{origin}", [ping.bytesize].pack("V") + ping, 0)
    length = reply.unpack1("V")
    assert_equal reply.bytesize, 4 + length
    assert_equal({ "type" => "pong", "message" => "Hello from TintDockHelper!" },
                 JSON.parse(reply.byteslice(4, length)))

    # The MCP server: initialize, the initialized notification, then tools/list, one JSON-RPC
    # message per line.
    requests = [
      '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",' \
      '"capabilities":{},"clientInfo":{"name":"homebrew-test","version":"1"}}}',
      '{"jsonrpc":"2.0","method":"notifications/initialized"}',
      '{"jsonrpc":"2.0","id":2,"method":"tools/list"}',
    ]
    output = pipe_output("#{bin}/TintdockMCP --client homebrew-test", requests.join("\n") + "\n", 0)
    replies = output.lines.map { |line| JSON.parse(line) }.to_h { |m| [m["id"], m] }
    assert_equal "2025-11-25", replies[1]["result"]["protocolVersion"]
    tools = replies[2]["result"]["tools"].map { |t| t["name"] }
    assert_includes tools, "list_palettes"
    assert_includes tools, "get_brand_palette"
  end
end
