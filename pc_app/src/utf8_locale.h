#pragma once
// The desk's text is UTF-8 whatever locale it is started under: a desktop launcher, a service or
// a bare environment may give it the C locale, whose character type is ASCII.

namespace manipulator_desk {

// Makes the character type of the process's locale (LC_CTYPE) UTF-8: the user's language with
// UTF-8 when that locale is installed, else C.UTF-8. It goes through the environment, so that the
// GUI toolkit's own reading of the locale at its start keeps it (and makes no switch of its own
// with a warning), and so that programs that a script starts inherit it. The user's other
// categories stay as they are. Nothing changes when the character type is UTF-8 already or no
// UTF-8 locale is installed.
//
// First thing in main: before the application object and before any other thread starts.
void use_utf8_character_type();

}  // namespace manipulator_desk
