// Test environment: a fresh temporary home directory and helpers to run code
// inside the task system.
#pragma once

#include <functional>
#include <string>

namespace tarn::test {

// Creates a temporary directory, makes it the current and the home
// directory, and removes it again at the end of the test.
class TestHome {
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;
    const std::string& path() const { return path_; }
    // Whole content of a file below the home directory ("" when missing).
    std::string read(const std::string& name) const;
    void write(const std::string& name, const std::string& content) const;
    bool exists(const std::string& name) const;

private:
    std::string path_;
    std::string oldcwd_;
};

}  // namespace tarn::test
