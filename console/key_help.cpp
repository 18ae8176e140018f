#include "console/key_help.h"

const char* const keyGroupNames[keyGroupCount] = {"Notes", "Pages", "Patches", "Program"};

const KeyHelp keyHelps[] = {
    {KeyGroup::Notes, "Z S X D C V G B H N J M",
     "the lower octave of a piano keyboard, white keys on the bottom row (Z is middle C at the start)"},
    {KeyGroup::Notes, "Q 2 W 3 E R 5 T 6 Y 7 U", "the upper octave, white keys on the row of Q"},
    {KeyGroup::Notes, "[ ]", "move the keyboard down or up an octave; held notes move with it"},

    {KeyGroup::Pages, "F1 F2 F3 F4 F5 F6",
     "show the OSC1, OSC2, LFO, FLT (filter), AMP (amplifier envelope) or FX (effects) page; no FX page with "
     "--no-effects"},
    {KeyGroup::Pages, "F10, P",
     "show the VOICE page under OSC1: play mode (Poly, Mono, Legato), glide, unison voices and detune; P for "
     "terminals that keep F10 for their menu"},
    {KeyGroup::Pages, "Tab, Shift+Tab", "the next or the previous of the six pages of F1 to F6"},
    {KeyGroup::Pages, "Up, Down", "choose a row of the page, the title row among them"},
    {KeyGroup::Pages, "Left, Right", "lower or raise the row's value; on the title row, switch the page's unit off or on"},
    {KeyGroup::Pages, "Alt, Ctrl, Shift", "held with Left or Right: the finest, a fine or a coarse step"},
    {KeyGroup::Pages, "Enter, Backspace",
     "on the FX page: show the settings of the effect under the cursor in the page's place, and back"},

    {KeyGroup::Patches, "F7, F8", "load the previous or the next patch of the library"},
    {KeyGroup::Patches, "F9",
     "save the sound as a patch: type a name, then Enter (twice to replace a patch of yours); Escape cancels"},

    {KeyGroup::Program, "- =", "lower or raise the output level (also keypad - and +)"},
    {KeyGroup::Program, "F12", "switch band-limiting (antialias) off or on"},
    {KeyGroup::Program, "?", "show every key and the last messages over the pages, until any other key"},
    {KeyGroup::Program, "Escape, Ctrl+C", "quit, keeping the sound playing as the patch `last`"},
    {KeyGroup::Program, "Ctrl+Z", "suspend, as any terminal program (`fg` brings it back)"},
};
const int keyHelpCount = (int)(sizeof keyHelps / sizeof keyHelps[0]);
