#pragma once

#include <functional>

class Desktop;
class TForm1;

// The program's start-up sequence and event loop; returns the exit code. whenShown, if given,
// runs once the main window has been made visible.
int runMixtrel(int argc, char* argv[], Desktop& desktop, const std::function<void(TForm1&)>& whenShown = {});
