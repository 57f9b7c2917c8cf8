#pragma once
// A program started with standard input, output or error closed (`>&-`) would hand the next file
// it opens that number: /dev/parport0 as descriptor 1 takes the program's text as port writes.
// Each of 0, 1 and 2 that is closed is opened onto /dev/null, as daemons do; first thing in main.
void OpenStandardDescriptors();
