// Mirror: flips the image left to right or top to bottom. Only one flip is made: with
// mirrorLeftRight 1 the top-bottom flag is not looked at.
#pragma once

// Rows keep their length (any bytes beyond the pixels travel unchanged); the top-bottom
// flip moves whole rows and keeps every depth, the left-right flip widens 1 and 4 bits.
void MirrorImage();
