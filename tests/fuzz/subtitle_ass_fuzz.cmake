set(FUZZ_SEEDS ${ROZODID_TESTDATA}/subtitles ${CMAKE_CURRENT_BINARY_DIR}/seeds/subtitle_ass)
# Made here, not stored: a 1 MB line of "{a", and 20 000 Format fields over 20 000 lines.
set(dir ${CMAKE_CURRENT_BINARY_DIR}/seeds/subtitle_ass)
string(REPEAT "{a" 500000 opener)
file(WRITE ${dir}/regress-unclosed-blocks "[Events]\nFormat: Layer, Start, End, Style, Text\nDialogue: 0,0:00:01.00,0:00:02.00,D,${opener}\n")
string(REPEAT "x, " 20000 names)
string(REPEAT "Dialogue: 0\n" 20000 lines)
file(WRITE ${dir}/regress-many-fields "[Events]\nFormat: ${names}Start, End, Text\n${lines}")
