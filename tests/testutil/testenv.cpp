#include "testutil/testenv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kernel/startup.h"

namespace tarn::test {

TestHome::TestHome() {
    char tmpl[] = "/tmp/tarntest.XXXXXX";
    char* dir = mkdtemp(tmpl);
    if (!dir) abort();
    path_ = dir;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) oldcwd_ = cwd;
    if (chdir(path_.c_str()) != 0) abort();
    std::string home = path_ + "/";
    std::strncpy(sys.home, home.c_str(), sizeof sys.home - 1);
}

TestHome::~TestHome() {
    if (!oldcwd_.empty() && chdir(oldcwd_.c_str()) != 0) { /* nothing to restore */ }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    sys.home[0] = 0;
}

std::string TestHome::read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void TestHome::write(const std::string& name, const std::string& content) const {
    std::filesystem::path p = path_ + "/" + name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << content;
}

bool TestHome::exists(const std::string& name) const { return std::filesystem::exists(path_ + "/" + name); }

}  // namespace tarn::test
