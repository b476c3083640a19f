// What the profile's tests share: a profile of the test's own (XDG_CONFIG_HOME points into a
// private folder for the test's life, and is put back after), and the small programs beside this
// one that read and write it as processes of their own.
#pragma once
#include "temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

class ProfileHome : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadOld_ = old != nullptr;
        if (old) oldConfig_ = old;
        setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
    }
    void TearDown() override {
        if (hadOld_)
            setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    std::string Folder() const { return temp / "w16"; }
    std::string Path() const { return temp / "w16/WIN.INI"; }

    TempFolder temp;

  private:
    bool hadOld_ = false;
    std::string oldConfig_;
};

// A program built beside this test program (w16_profile_get, w16_profile_set).
inline std::string Program(const char* name) {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}
