/*
 * Declares Run, which takes no arguments and returns an int.
 */
#pragma once
int Run();
