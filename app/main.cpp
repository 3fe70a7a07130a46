#include "app/palisor_app.h"

int main(int argc, char** argv)
{
    return g_app.InitInstance(argc, argv);
}
