// Fixtures shared by the in-process benchmarks: the files that make_fixtures.py writes (the
// same ones scripts/bench feeds to the whole programs) and a temporary home for each benchmark
// that reads or writes preference files.
#pragma once

#include <string>
#include <string_view>

namespace tintdock::bench {

// The fixture folder: $TINTDOCK_BENCH_FIXTURES when set (scripts/bench sets it), else a
// temporary folder filled once by make_fixtures.py. Exits the process when neither works.
const std::string& fixturesDir();

// The bytes of fixturesDir()/name.
std::string readFixture(std::string_view name);

// The colorTemplates bytes of a fixture home's preference file ("home50" or "home500").
std::string storedTemplates(std::string_view home);

// A fresh temporary folder that is $HOME while the object lives, holding a copy of a fixture
// home's files (or nothing). The previous $HOME comes back and the folder is removed after.
class TempHome {
 public:
  explicit TempHome(std::string_view fixtureHome = {});
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }
  std::string preferencesFile() const;  // the app domain's regular preference file

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace tintdock::bench
