// The manual page orva(1), the bash completion and the README's key table,
// written from the options table (app/options.h) and the key table
// (console/key_help.h) by the build's orva_manual program, so what they
// document is what the program takes. The page's prose is a template
// (app/orva.1.in) whose lines @SYNOPSIS@, @OPTIONS@ and @KEYS@ are filled
// from the tables and whose @VERSION@ and @DATE@ are the build's.
#pragma once

#include <string>
#include <string_view>

// The page in roff: the template with its placeholders filled.
std::string ManualPage(std::string_view templateText, std::string_view version, std::string_view date);

// A bash completion script for orva: the command word, each command's
// options, the choices of options whose values are words, file names where
// an option takes a file or render its SCORE.
std::string BashCompletion();

// The key table as the README shows it: per group a bold title line, a
// blank line and a Markdown table, a blank line between groups.
std::string KeysMarkdown();
