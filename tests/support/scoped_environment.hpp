#pragma once
// Environment variables set or unset for a test's scope.

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace qel::test {

// Sets and unsets environment variables for the life of the object, then restores them.
class ScopedEnvironment {
public:
    ScopedEnvironment(
        std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            if (!saved_.contains(name)) {
                const char* old = std::getenv(name);
                saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            }
            set(name, value);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_)
            set(name.c_str(), value);
    }

private:
    static void set(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
        _putenv_s(name, value ? value->c_str() : "");
#else
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
#endif
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace qel::test
