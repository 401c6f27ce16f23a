#include "utf8_locale.h"

#include <langinfo.h>
#include <strings.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace manipulator_desk {

namespace {

// The variables of the categories that LC_ALL sets besides LC_CTYPE.
constexpr const char* OTHER_CATEGORIES[] = {
    "LC_COLLATE", "LC_MESSAGES", "LC_MONETARY",  "LC_NUMERIC",     "LC_TIME",           "LC_PAPER",
    "LC_NAME",    "LC_ADDRESS",  "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION",
};

bool character_type_is_utf8() {
    const char* codeset = nl_langinfo(CODESET);
    return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0;
}

}  // namespace

void use_utf8_character_type() {
    std::setlocale(LC_ALL, "");
    if (character_type_is_utf8()) return;
    // "ru_RU.KOI8-R" and "ru_RU@variant" are the language "ru_RU"; "C" and "POSIX" stay.
    const std::string character_type = std::setlocale(LC_CTYPE, nullptr);
    const std::string language = character_type.substr(0, character_type.find_first_of(".@"));
    for (const std::string& candidate : {language + ".UTF-8", std::string("C.UTF-8")}) {
        if (!std::setlocale(LC_CTYPE, candidate.c_str())) continue;
        // LC_ALL would override LC_CTYPE: each other category takes its value instead.
        if (const char* all = std::getenv("LC_ALL"); all && *all) {
            const std::string user_locale = all;
            for (const char* variable : OTHER_CATEGORIES) setenv(variable, user_locale.c_str(), 1);
            unsetenv("LC_ALL");
        }
        setenv("LC_CTYPE", candidate.c_str(), 1);
        return;
    }
}

}  // namespace manipulator_desk
