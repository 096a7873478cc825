#pragma once

// Ends the current file run: closes the input if it is open and clears the
// run flags. Every path that ends a run goes through here.
void EndFileRun();
