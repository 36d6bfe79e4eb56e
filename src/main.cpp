#include "entry_point.h"

int main(int argc, char** argv) { return tf::RunMain(argc, argv); }
