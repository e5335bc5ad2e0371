#pragma once

// A fixture that points the registry at a hive file in a temporary folder of its own, with
// helpers to set values through the low-level operations and to look at the file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Registry.h"

class TempHive : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = (tmp && *tmp) ? tmp : "/tmp";
        std::string pattern = base + "/quillan-settings-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        FDir = name.data();
        FHive = FDir + "/registry.reg";
        ::setenv("QUILLAN_REGISTRY", FHive.c_str(), 1);
    }

    void TearDown() override {
        ::unsetenv("QUILLAN_REGISTRY");
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
    }

    std::string ReadText(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    std::string ReadHive() const { return ReadText(FHive); }

    void WriteHive(const std::string& bytes) const {
        std::ofstream out(FHive, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    bool HiveExists() const { return std::filesystem::exists(FHive); }

    // Sets a value of any type and data through the low-level operations.
    void SetRaw(const std::string& keyPath, const std::string& name, std::uint32_t type, const std::string& data) {
        HKEY key = nullptr;
        ASSERT_EQ(RegistryCreateKey(HKEY_CURRENT_USER, keyPath, &key), RegOk);
        EXPECT_EQ(RegistrySetValue(key, name, type, reinterpret_cast<const std::uint8_t*>(data.data()),
                                   static_cast<std::uint32_t>(data.size())),
                  RegOk);
        RegistryCloseKey(key);
    }

    bool KeyPresent(const std::string& keyPath) const {
        HKEY key = nullptr;
        if (RegistryOpenKey(HKEY_CURRENT_USER, keyPath, &key) != RegOk)
            return false;
        RegistryCloseKey(key);
        return true;
    }

    std::string FDir;
    std::string FHive;
};

inline const std::string AppKey = "Software\\Velmora\\Quillan\\";
