/*
 * Hands the arguments on unconverted; RunHeadless's result becomes the exit status.
 */
#include "headless/entry.h"

int main(int argc, char** argv)
{
    return RunHeadless(argc, argv);
}
