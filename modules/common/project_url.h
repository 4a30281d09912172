// The project's web address, which every module's help text ends with. A
// macro, so that it joins the other literal lines of a help text at compile
// time and the whole text stays one constant of the library.
#pragma once

#define KV_PROJECT_URL "https://kvmodules.example.org/"
