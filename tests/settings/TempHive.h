#pragma once

// A fixture that points the registry at a hive file in a temporary folder of its own (on
// Windows: at a key of its own that stands in for the hive, removed at the end), with helpers
// to set values through the low-level operations and to look at the file (on Windows: at the
// stand-in key's tree in the same text form).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "tests/support/PortableTest.h"
#include "tests/support/TestRegistry.h"

class TempHive : public ::testing::Test {
protected:
    void SetUp() override {
        FDir = portable::MakeTempFolder("quillan-settings-");
        ASSERT_FALSE(FDir.empty());
        FDir.pop_back();
        FRegistry = std::make_unique<portable::TTestRegistry>(FDir + portable::SlashText);
        FRegistry->Use();
        FHive = FRegistry->Location();
    }

    void TearDown() override {
        FRegistry.reset();
#ifdef _WIN32
        EXPECT_FALSE(portable::RegistryKeyExists(FHive)) << "the test's registry key was left behind";
#endif
        portable::RemoveTree(FDir);
    }

    std::string ReadText(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
#ifdef _WIN32
    std::string ReadHive() const {
        return portable::ExportRegistryTree(FHive);
    }
#else
    std::string ReadHive() const {
        return ReadText(FHive);
    }
#endif

    void WriteHive(const std::string& bytes) const {
        std::ofstream out(FHive, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    bool HiveExists() const {
        return FRegistry->Exists();
    }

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
    std::string FHive; // the hive file, or on Windows the stand-in key
    std::unique_ptr<portable::TTestRegistry> FRegistry;
};

inline const std::string AppKey = "Software\\Velmora\\Quillan\\";
