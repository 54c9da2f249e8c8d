# Checks the Homebrew formula (Formula/tintdock.rb) without Homebrew, on any machine with Ruby:
#
#   - Ruby's own syntax check (ruby -c) passes;
#   - the commands its install step runs, recorded rather than run, are the ones
#     `scripts/build --programs --prefix P` runs (scripts/build is run with a stand-in cmake that
#     records them): the same configure options, the same targets, the same stripped install;
#   - those targets are every program the CMake tree installs (its tintdock_program calls), and
#     the commands its caveats name are the user scripts' installed names;
#   - its test block, run against programs built here, passes: the framed ping to TintDockHelper
#     and the MCP initialize and tools/list to TintdockMCP get the replies it expects.
#
# Usage: ruby homebrew_formula_test.rb SOURCE_DIR PROGRAM...
#   Each PROGRAM is one of TintDockHelper, TintdockMCP, TintdockHost and tintdock-setup built for
#   this machine.
# Exits 0 when every check passes, 1 with the failures on standard error otherwise.
require "json"
require "open3"
require "pathname"
require "tmpdir"

SOURCE, *PROGRAMS = ARGV.map { |a| File.expand_path(a) }
abort "usage: ruby homebrew_formula_test.rb SOURCE_DIR PROGRAM..." if PROGRAMS.empty?
FORMULA_FILE = File.join(SOURCE, "Formula", "tintdock.rb")

$failures = []
def check(what, ok, detail = nil)
  if ok
    puts "ok    #{what}"
  else
    puts "FAIL  #{what}"
    $failures << [what, detail]
  end
end

# What Homebrew's std_cmake_args stands for here: one marker, so that the comparison below knows
# which arguments are Homebrew's own (its prefix, its build type, its search paths).
STD_CMAKE_ARGS = ["<std_cmake_args>"].freeze

# The small part of Homebrew's formula language that the formula uses. Class-level declarations
# are kept; install records the commands it would run; the test block runs for real.
class Formula
  class << self
    attr_reader :spec, :test_block

    def record(key, value)
      (@spec ||= Hash.new { |h, k| h[k] = [] })[key] << value
    end

    %i[desc homepage url version head depends_on uses_from_macos license].each do |name|
      define_method(name) { |*args, **kw| record(name, [args, kw]) }
    end

    def test(&block)
      @test_block = block
    end
  end

  attr_reader :commands
  attr_accessor :bin

  def initialize
    @commands = []
  end

  def std_cmake_args(**_)
    STD_CMAKE_ARGS
  end

  def system(*args)
    @commands << args.map(&:to_s)
    true
  end

  # As Homebrew's: runs a shell command line with the input on its standard input, checks its
  # exit status when one is given and returns its standard output (bytes).
  def pipe_output(command, input = nil, status = nil)
    out, process = Open3.capture2(command, stdin_data: input || "", binmode: true)
    assert_equal(status, process.exitstatus, "#{command}: exit status") if status
    out
  end

  def assert_equal(expected, actual, what = nil)
    raise "#{what || 'assert_equal'}: expected #{expected.inspect}, got #{actual.inspect}" unless
      expected == actual
  end

  def assert_includes(collection, item)
    raise "assert_includes: #{item.inspect} is not in #{collection.inspect}" unless
      collection.include?(item)
  end

  def assert_match(pattern, text)
    raise "assert_match: #{text.inspect} does not match #{pattern.inspect}" unless
      pattern.match?(text)
  end
end

# 1. Ruby's syntax check.
syntax, status = Open3.capture2e(RbConfig.ruby, "-c", FORMULA_FILE)
check("ruby -c #{File.basename(FORMULA_FILE)}", status.success? && syntax.include?("Syntax OK"),
      syntax)

load FORMULA_FILE
formula = Tintdock.new

# 2. The install step's commands beside scripts/build's.
formula.install
Dir.mktmpdir("tintdock-formula-") do |tmp|
  # A stand-in cmake first on the PATH: it writes its arguments, one JSON array per run.
  log = File.join(tmp, "cmake.log")
  fake = File.join(tmp, "bin", "cmake")
  Dir.mkdir(File.dirname(fake))
  File.write(fake, <<~SH)
    #!/bin/sh
    exec #{RbConfig.ruby} -rjson \
      -e 'File.open(ARGV.shift, "a") { |f| f.puts(JSON.generate(ARGV)) }' #{log} "$@"
  SH
  File.chmod(0o755, fake)
  build_dir = File.join(tmp, "build-dir")
  out, status = Open3.capture2e({ "PATH" => "#{File.dirname(fake)}:#{ENV['PATH']}" },
                                File.join(SOURCE, "scripts", "build"), "--programs",
                                "--prefix", File.join(tmp, "prefix"), build_dir)
  check("scripts/build --programs runs with the stand-in cmake", status.success?, out)
  project = File.exist?(log) ? File.readlines(log).map { |l| JSON.parse(l) } : []
  ours = formula.commands.map { |c| c.first == "cmake" ? c.drop(1) : c }
  # Both in one form: the build folder called BUILD, the install prefix left out (the formula's
  # comes with std_cmake_args).
  normal = lambda do |args, dir|
    args = args.map { |a| a == dir ? "BUILD" : a }
    i = args.index("--prefix")
    i ? args[0...i] + args[i + 2..] : args
  end
  project = project.map { |c| normal.call(c, build_dir) }
  ours = ours.map { |c| normal.call(c, "build") }
  check("the formula runs cmake three times, as scripts/build does",
        ours.size == 3 && project.size == 3 && formula.commands.all? { |c| c.first == "cmake" },
        "formula: #{formula.commands.inspect}\nscripts/build: #{project.inspect}")
  if ours.size == 3 && project.size == 3
    configure, build, install = ours
    extra = configure - project[0]
    check("it configures with every option scripts/build gives",
          (project[0] - configure).empty?, "missing: #{(project[0] - configure).inspect}")
    check("and only Homebrew's own arguments and its shared simdjson besides",
          extra.sort == (STD_CMAKE_ARGS + ["-DTINTDOCK_SYSTEM_SIMDJSON=ON"]).sort,
          "extra: #{extra.inspect}")
    check("it builds the targets scripts/build builds", build.sort == project[1].sort,
          "formula: #{build.inspect}\nscripts/build: #{project[1].inspect}")
    check("it installs stripped, as scripts/build --prefix does", install == project[2],
          "formula: #{install.inspect}\nscripts/build: #{project[2].inspect}")
  end
end

# 3. The targets and the script names against the CMake tree's install rules.
installed = Dir[File.join(SOURCE, "*", "CMakeLists.txt")].flat_map do |f|
  File.read(f).scan(/^\s*tintdock_program\(([\w-]+)\)/).flatten
end
built = formula.commands.find { |c| c.include?("--build") }.to_a
built = built.drop(built.index("--target") + 1) if built.include?("--target")
check("its targets are the programs the tree installs", built.sort == installed.sort,
      "formula: #{built.inspect}\ninstall rules: #{installed.inspect}")
scripts = File.read(File.join(SOURCE, "setup-tool", "CMakeLists.txt")).scan(/RENAME\s+(\S+)\)/).flatten
named = formula.caveats.scan(/^\s+(tintdock-[\w-]+)/).flatten.uniq
check("its caveats run the user scripts by their installed names",
      !named.empty? && (named - scripts).empty?,
      "caveats: #{named.inspect}, installed: #{scripts.inspect}")

# 4. Its test block against the programs built here, in an empty home as Homebrew runs it.
Dir.mktmpdir("tintdock-formula-test-") do |home|
  # The programs in one bin/ folder, as the formula's prefix holds them.
  formula.bin = Pathname(home) / "prefix" / "bin"
  formula.bin.mkpath
  PROGRAMS.each { |p| File.symlink(p, formula.bin / File.basename(p)) }
  saved = ENV.to_h
  begin
    ENV["HOME"] = home
    Dir.chdir(home) { formula.instance_exec(&Tintdock.test_block) }
    check("its test block passes against the programs built here", true)
  rescue StandardError => e
    check("its test block passes against the programs built here", false, e.full_message)
  ensure
    ENV.replace(saved)
  end
end

unless $failures.empty?
  $failures.each { |what, detail| warn "#{what}:\n#{detail}\n" }
  exit 1
end
