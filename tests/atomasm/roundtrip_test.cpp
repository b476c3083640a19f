// atomasm's output read back by atomdump: the listing names the source's atoms with their
// arguments, over every value type and every form.
#include "keldra/encoding.h"

#include "tool_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

namespace {

// Runs both tools as programs, linked only by out.bin, so a byte that one writes and the other
// reads differently shows up in the listing.
class RoundTrip : public ToolFolder {
  protected:
    // atomasm on the source, then atomdump on what it wrote. Result: atomdump's lines.
    std::vector<std::string> Listing(const std::string& source, std::vector<uint8_t>* stream) {
        std::ofstream(folder / "in.atoms", std::ios::binary) << source;
        std::string assemble = std::string(ATOMASM_PROGRAM) + " -o " +
                               (folder / "out.bin").string() + " " + (folder / "in.atoms").string();
        EXPECT_EQ(std::system(assemble.c_str()), 0);
        std::string dump = std::string(ATOMDUMP_PROGRAM) + " --table " + SHIPPED_TABLE + " " +
                           (folder / "out.bin").string() + " >" + (folder / "listing").string();
        EXPECT_EQ(std::system(dump.c_str()), 0);
        std::string bytes = ReadFile(folder / "out.bin");
        // The stream may be null when only the listing is wanted.
        if (stream) stream->assign(bytes.begin(), bytes.end());
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(folder / "listing"));
        // getline gives no extra line after the last newline, so an empty last entry means that
        // the listing itself ends in an empty line.
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

// Forms of every atom, nested streams included.
void Forms(const std::vector<uint8_t>& s, std::set<int>& forms) {
    // Local to the call: a nested stream starts at 0, and the outer one goes on afterwards with
    // the protocol it had.
    uint16_t protocol = 0;
    for (size_t at = 0; at < s.size();) {
        keldra::DecodedAtom d;
        keldra::DecodeStatus status = keldra::DecodeAtom(s.data(), s.size(), at, protocol, d);
        // A stream cut short has no whole atom to step over. The fatal assertion ends only this
        // call, so the caller goes on with the forms found so far.
        ASSERT_NE(status, keldra::DecodeStatus::CutShort);
        forms.insert(static_cast<int>(d.form));
        // An atom whose form names no protocol takes the last one named, so it is kept for the
        // next DecodeAtom call.
        if (keldra::FormSetsProtocol(d.form)) protocol = d.protocol;
        // Protocol 0, atom 2 is Strm_Run_Nested, whose argument is itself a stream; the
        // assembler's test has it as 20 62.
        if (status == keldra::DecodeStatus::Atom && d.protocol == 0 && d.atom == 2)
            Forms(std::vector<uint8_t>(s.begin() + (long)d.argumentAt,
                                       s.begin() + (long)(d.argumentAt + d.argumentLength)),
                  forms);
        at += d.size;
    }
}

// The order of the source lines decides the forms: the 8 bytes of 12345678 take form 4 only
// because the atom before has the same protocol, and Raw_Flag yes takes form 6 for the same
// reason. Moving a line can therefore lose a form from the set checked at the end.
TEST_F(RoundTrip, EveryValueTypeAndEveryForm) {
    // More than the 127 bytes that a one-byte length can state with its top bit clear.
    const std::string blob(130, '7');
    const std::string source = "Strm_Begin 1\n"                  // 2, form 2
                               "Dbg_Print \"Hi\\tthere\\001\"\n" // 3, form 0
                               "Dbg_Print \"12345678\"\n"        // form 4
                               "Dbg_Print_Value 0\n"             // form 3
                               "Raw_Flag no\n"                   // 4, form 2
                               "Raw_Flag yes\n"                  // form 6
                               "Raw_Flag no\n"                   // form 5
                               "Raw_Bytes 01 FF\n"               // 0, form 1
                               "Raw_Data 0A\n"                   // 1
                               "Raw_Version 1-2-772\n"           // 5
                               "Raw_List 1, 255\n"               // 13
                               "Raw_Wide 00 01\n"                // 21
                               "Strm_Run_Nested {\n"             // 6, two deep
                               "  Reg_Set_Number B, 261\n"       // 15
                               "  Strm_Run_Nested {\n"
                               "    Reg_Set_Text C \"x\"\n" // 16
                               "  }\n"
                               "  Reg_Join A, B, Z\n" // 17
                               "}\n"
                               "Form_Open <trigger> \"OK\"\n"   // 7
                               "Form_Layout <vlr>\n"            // 8
                               "Form_Trigger <act_cri_close>\n" // 10
                               "Form_Enable yes\n"
                               "Form_Alert <error> \"Oops\"\n" // 11
                               "Form_Replace <view> \"V\"\n"
                               "Form_Close\n"
                               "Link_Send XS 01 02\n"        // 9
                               "Link_Ref <form_set_title>\n" // 12
                               "Dbg_Checkpoint\n"            // 14: not listed
                               "7/40 12 34\n"                // not in the table
                               ".pad\n"                      // form 7: not listed
                               "Dbg_Print \"a\"\n"
                               "Raw_Blob \"" +
                               blob +
                               "\"\n" // 18, form 0 with 4 bytes
                               "Strm_End 1\n";
    std::vector<uint8_t> stream;
    // The empty entries mark the end of a stream: two for the nested ones, one for the whole.
    // strm_begin and form_open move the lines after them in by one level; form_close is already
    // back at level 0, so strm_end has nothing left to lower. The unknown atom shows its protocol,
    // atom and length. raw_blob shows 8 of its 130 bytes, so the listing says nothing about the
    // others.
    EXPECT_EQ(Listing(source, &stream),
              (std::vector<std::string>{
                  "strm_begin <1>",
                  "  dbg_print \"Hi\\tthere\\001\"",
                  "  dbg_print \"12345678\"",
                  "  dbg_print_value <0>",
                  "  raw_flag <no>",
                  "  raw_flag <yes>",
                  "  raw_flag <no>",
                  "  raw_bytes 01x FFx ",
                  "  raw_data 0Ax ",
                  "  raw_version <1-2-772>",
                  "  raw_list <1, 255>",
                  "  raw_wide 00x 01x ",
                  "  strm_run_nested ",
                  "    reg_set_number <B, 261>",
                  "    strm_run_nested ",
                  "      reg_set_text <C> \"x\"",
                  "",
                  "    reg_join <A, B, Z>",
                  "",
                  "  form_open <trigger> \"OK\"",
                  "    form_layout <vlr>",
                  "    form_trigger <act_cri_close>",
                  "    form_enable <yes>",
                  "    form_alert <error> \"Oops\"",
                  "  form_replace <view> \"V\"", // both flags: it only lowers the level
                  "form_close ",
                  "link_send XS 01x 02x ",
                  "link_ref <form_set_title>",
                  "* UNKNOWN prot/atom/datalen: 7, 40, 2",
                  "dbg_print \"a\"",
                  "raw_blob 37x 37x 37x 37x 37x 37x 37x 37x ...",
                  "strm_end <1>",
                  "",
              }));
    std::set<int> forms;
    Forms(stream, forms);
    EXPECT_EQ(forms, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // Form 0's four-byte header: 130 bytes.
    const uint8_t header[] = {0x05, 0x05, 0x80, 0x82};
    // The set holds form numbers only, and the first Dbg_Print already supplies the 0 with a
    // shorter header. The long one is therefore looked for by its bytes: protocol 5, atom 5, then
    // 0x8000 + 130.
    EXPECT_NE(std::search(stream.begin(), stream.end(), std::begin(header), std::end(header)),
              stream.end());
}

} // namespace
