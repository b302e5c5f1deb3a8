#include "journal/entries.hpp"

#include <cstddef>

#include "termio/screen.hpp"

namespace journal {

// Three years in the book of the doctor on Corrane. Entry 26 is the one page
// his friend wrote for him, under its own title.
constexpr JournalEntry kEntries[kEntryCount] = {
    // 1
    {TitleKind::standard, 3,
     {{"                      DATE:September 14, 1986",
       "Came over on the noon ferry with two trunks and a cough I",
       "mean to ignore. Dr. Pascoe's old surgery smells of mice."}}},
    // 2
    {TitleKind::standard, 2,
     {{"September 16, 1986... No patients. Mrs. Fenwick from the post",
       "office came to look me over, then left to tell the island."}}},
    // 3
    {TitleKind::standard, 3,
     {{"September 20/21, 1986... Called at midnight to the ferryman's",
       "boy, Tam Orley, nine, fighting for breath. A loud murmur over",
       "his heart. Pascoe's notes say 'growing pains'. They are not."}}},
    // 4
    {TitleKind::standard, 2,
     {{"September 29, 1986... Ilse Brannock, the island's nurse, back",
       "from the mainland. Thirty years here; to her I am a tourist."}}},
    // 5
    {TitleKind::standard, 2,
     {{"October 8, 1986... Wrote to Aurel Kesselbrant, my old friend,",
       "who mends hearts at St. Anselm's now. Tam's has a hole in it."}}},
    // 6
    {TitleKind::standard, 3,
     {{"October 19, 1986... First real patient: Dan Hessel, a hook",
       "through the palm. Stitched him at the kitchen table by lamp.",
       "He paid me in mackerel. I have eaten mackerel for four days."}}},
    // 7
    {TitleKind::standard, 2,
     {{"October 30, 1986... Aurel says bring the boy in the spring.",
       "Jory Orley says no. The money, he says, and the winter sea."}}},
    // 8
    {TitleKind::standard, 3,
     {{"November 11, 1986... Quayle's granddaughter, a rash. I said",
       "measles. Ilse said scarlet fever with her coat still on, and",
       "she was right. I write it down here so that I remember it."}}},
    // 9
    {TitleKind::standard, 3,
     {{"November 24, 1986... Gale since Friday. No ferry, no post, no",
       "telephone. I counted the cupboard: penicillin for ten days,",
       "one bottle of ether, and far too much of Pascoe's sherry."}}},
    // 10
    {TitleKind::standard, 3,
     {{"December 5, 1986... Twins at the lighthouse, in the gale. The",
       "second came blue and silent. Ilse held the lamp; I breathed",
       "for her until she cried. They mean to call her Gale."}}},
    // 11
    {TitleKind::standard, 2,
     {{"December 19, 1986... Ferry running again. In the shop, people",
       "nod to me now. Mrs. Fenwick says I am not bad for a city man."}}},
    // 12
    {TitleKind::standard, 4,
     {{"December 31, 1986...",
       "A year ago tonight the Ashby girl died on my table, and",
       "I left the city rather than face the next child. I have not",
       "told Ilse. I have not told anyone. Now I have told the book."}}},
    // 13
    {TitleKind::standard, 2,
     {{"January 14... Influenza in every house from the quay to the",
       "lighthouse. Ilse takes the north road, I the south. No sleep."}}},
    // 14
    {TitleKind::standard, 3,
     {{"January 30, 1987... The influenza has gone. It took old Ezra",
       "Quayle, ninety-one. Ilse says at ninety-one it is not a loss",
       "but a finish. I sat with him at the end; he was not afraid."}}},
    // 15
    {TitleKind::standard, 4,
     {{"February 22, 1987... Tam went blue on the harbour steps.",
       "I told Jory plainly: the boy needs the operation this year.",
       "Jory's brother drowned crossing in a March sea. He walked out",
       "and did not come back until dark. Then he said: September."}}},
    // 16
    {TitleKind::standard, 2,
     {{"March 15, 1987... The council will not pay for Tam, so Mrs.",
       "Fenwick has put a jar on the post office counter marked TAM."}}},
    // 17
    {TitleKind::standard, 3,
     {{"April 3, 1987... The jar is the talk of Corrane. Dan Hessel",
       "put in a week's catch; the lighthouse keeper his pipe money.",
       "Mrs. Fenwick counts it every hour, aloud, for the customers."}}},
    // 18
    {TitleKind::standard, 4,
     {{"April 26, 1987... Aurel came over on the Saturday boat and",
       "listened to Tam's chest for a long time. He confirms it, and",
       "will close it himself at St. Anselm's on September the 4th.",
       "Afterwards we drank Pascoe's sherry and felt twenty again."}}},
    // 19
    {TitleKind::standard, 3,
     {{"May 17, 1987... Ilse taught me to gut a fish. I taught her",
       "to read a heart tracing. She was quicker at mine than I was",
       "at hers. I think we are friends now. I did not expect it."}}},
    // 20
    {TitleKind::standard, 3,
     {{"June 9, 1987... Seven children off school with the same",
       "sickness and cramps. All from the schoolhouse, none from the",
       "farms. Not influenza. Something they share. The water?"}}},
    // 21
    {TitleKind::standard, 2,
     {{"June 14, 1987... Found it. The school cistern cracked in the",
       "winter gale and the yard drain runs into it. Boil everything."}}},
    // 22
    {TitleKind::standard, 2,
     {{"June 30, 1987... Cistern mended by Dan and his boys. No new",
       "cases in ten days. Ilse says I may stay. Praise, from her."}}},
    // 23
    {TitleKind::standard, 2,
     {{"July 21, 1987... Swam off the north beach, first time since",
       "I was a boy. Cold enough to stop a heart. Mine kept going."}}},
    // 24
    {TitleKind::standard, 2,
     {{"August 12, 1987... The jar is full. Jory will take us across",
       "himself on the 3rd. Tam has packed his bag twice already."}}},
    // 25
    {TitleKind::standard, 4,
     {{"September 2, 1987... We cross tomorrow. Tam asked me if a",
       "heart hurts when it is mended. I said less than it does now.",
       "Ilse came by with a scarf she knitted him, and sat late.",
       "The glass is falling. Jory says it will hold till noon."}}},
    // 26
    {TitleKind::alternate, 4,
     {{"September 6, 1987... Kesselbrant here, writing in Vornek's",
       "book for him: both his arms are in plaster. The ferry struck",
       "the Teeth off the point; he held the boy up in the sea till",
       "Jory got a line to them. I closed Tam's heart today. It held."}}},
    // 27
    {TitleKind::standard, 3,
     {{"September 28, 1987... Left hand, in pencil, badly. The right",
       "arm is out of plaster but the fingers will not close. Aurel",
       "says nerves mend slowly, if at all. Tam is pink and bored."}}},
    // 28
    {TitleKind::standard, 2,
     {{"October 15, 1987... Home on the morning boat. Half of Corrane",
       "was on the quay. Tam went down the gangway first, running."}}},
    // 29
    {TitleKind::standard, 2,
     {{"November 2, 1987... I cannot hold a needle. Ilse sews while",
       "I talk her through it. Between us, one tolerable doctor."}}},
    // 30
    {TitleKind::standard, 3,
     {{"November 20, 1987... Letter from Aurel. A lectureship at St.",
       "Anselm's from March: lecturing needs no hands, he says, and",
       "the city needs teachers. He wants an answer by spring."}}},
    // 31
    {TitleKind::standard, 2,
     {{"December 8, 1987... Squeezing a ball of putty for the hand.",
       "Tam has one too, and squeezes his longer than I can. Wretch."}}},
    // 32
    {TitleKind::standard, 4,
     {{"December 24, 1987... Christmas Eve. Tam ran the harbour steps",
       "to the top and back, twice, and was not blue. Jory gave me a",
       "model of the ferry he carved himself, with a tiny doctor",
       "clinging to her rail. I had to go outside for a while."}}},
    // 33
    {TitleKind::standard, 4,
     {{"January 18, 1988... The lighthouse twins came to be weighed.",
       "Gale walks now, and bites. I must answer Aurel by March and",
       "do not know what to say. In the city I would be useful. Here",
       "I am needed. I am no longer sure which of those I want."}}},
    // 34
    {TitleKind::standard, 3,
     {{"February 9, 1988... Ilse says she will not tell me what to",
       "do. Then she told me, for half an hour, in the dispensary.",
       "I am to stay, it seems, or not to bother saying goodbye."}}},
    // 35
    {TitleKind::standard, 4,
     {{"March 1, 1988... Wrote two letters to Aurel tonight, one yes,",
       "one no. Sealed both. Walked to the post office in the rain",
       "and posted one of them, and burned the other in the grate.",
       "I will not write here which. The book can wait, like me."}}},
    // 36
    {TitleKind::standard, 3,
     {{"March 20, 1988... Aurel writes: 'I knew which one you would",
       "post before you did. Stay, then.' The council has voted the",
       "rest of the jar, and the harbour dues, to a proper clinic."}}},
    // 37
    {TitleKind::standard, 2,
     {{"April 12, 1988... First stone of the new clinic laid, on the",
       "rise above the quay, where Pascoe wanted it forty years ago."}}},
    // 38
    {TitleKind::standard, 3,
     {{"May 6, 1988... Tied a surgeon's knot with the right hand.",
       "Slow and ugly, but it held. Ilse made me tie a hundred more",
       "on the back of a chair. My fingers ache. It is a good ache."}}},
    // 39
    {TitleKind::standard, 2,
     {{"June 1, 1988... Tam read an essay at school called 'My",
       "Heart'. I am in it, and so is the jar. I sat very still."}}},
    // 40
    {TitleKind::standard, 3,
     {{"July 4, 1988... The clinic roof is on. The island came up",
       "with food and a fiddle, and danced on the new floor till two.",
       "Ilse danced with me, once, and trod on my feet on purpose."}}},
    // 41
    {TitleKind::standard, 3,
     {{"July 29, 1988... Wrote at last to the Ashbys, years too late.",
       "I told them what happened that night, all of it, and that I",
       "think of Clara every day. Posted it before I lost my nerve."}}},
    // 42
    {TitleKind::standard, 3,
     {{"August 20, 1988... A letter from Mrs. Ashby. She does not",
       "blame me. She hopes I am still a doctor somewhere. I walked",
       "up to the cliff and sat a long time. Then I went to work."}}},
    // 43
    {TitleKind::standard, 3,
     {{"September 3, 1988... A year since the crossing. Jory took Tam",
       "and me out past the point on the new ferry, in a flat calm.",
       "At the Teeth Tam threw his last heart pills overboard."}}},
    // 44
    {TitleKind::standard, 3,
     {{"September 24, 1988... The Corrane Clinic opened today. Mrs.",
       "Fenwick cut the ribbon and spoke for forty minutes. Ilse",
       "hung Pascoe's old brass plate by the door, beneath the new."}}},
    // 45
    {TitleKind::standard, 3,
     {{"October 15, 1988... Asked Ilse to marry me, among the",
       "bandages in the dispensary. She said to ask again when I can",
       "tie a proper knot. I believe she meant both kinds."}}},
    // 46
    {TitleKind::standard, 4,
     {{"November 10, 1988... Practising knots every night on the",
       "rungs of a kitchen chair. Tam comes by to count them and to",
       "tell me which are wrong, which is most. Ilse pretends not to",
       "see the chair. It has had more stitches than Dan Hessel."}}},
    // 47
    {TitleKind::standard, 3,
     {{"November 30, 1988... Closed a cut on Dan Hessel's brow today,",
       "six stitches, my own right hand, neat as print. Ilse watched.",
       "Afterwards she said yes before I had asked again."}}},
    // 48
    {TitleKind::standard, 4,
     {{"December 17, 1988... Married in the chapel at noon. Jory",
       "brought Aurel over; Tam carried the ring and did not drop it.",
       "Gale, just two, sang. The gale itself stayed away.",
       "Mrs. Fenwick cried and then told the island that she had."}}},
    // 49
    {TitleKind::standard, 3,
     {{"December 28, 1988... Aurel went home on the morning boat. At",
       "the rail he said the island had made a doctor of me at last.",
       "Tam, at my side, said it would make two. He means himself."}}},
    // 50
    {TitleKind::standard, 4,
     {{"December 31, 1988... This is the last page of the book. Two",
       "years ago tonight I wrote here that I had run away. I have",
       "stopped running. The surgery smells of soap and new wood,",
       "and Ilse is calling me in. Goodnight, Corrane."}}},
};

namespace {

// A body line that reached column 80 would wrap and push the entry's closing
// empty line down; an unused slot that held text would never be printed.
consteval bool table_is_well_formed() {
  for (const JournalEntry& entry : kEntries) {
    if (entry.line_count < 2 || entry.line_count > kBodyLinesMax) return false;
    for (int i = 0; i < kBodyLinesMax; ++i) {
      // Bound by reference: GCC 12 rejects copying a slot the table left to
      // its default inside a constant expression.
      const std::string_view& line = entry.body[static_cast<std::size_t>(i)];
      if (line.size() > static_cast<std::size_t>(kEntryWidth)) return false;
      if ((i < entry.line_count) == line.empty()) return false;
    }
  }
  return true;
}
static_assert(table_is_well_formed());
static_assert(kStandardTitle.size() == kEntryWidth);
static_assert(kAlternateTitle.size() == kEntryWidth);

}  // namespace

void show_entry(int k) {
  const JournalEntry& entry = kEntries[k - 1];
  termio::print_text(title_text(entry.title));
  termio::print_line_end();
  termio::print_line_end();
  for (int i = 0; i < entry.line_count; ++i) {
    termio::print_text(entry.body[static_cast<std::size_t>(i)]);
    termio::print_line_end();
  }
  termio::print_line_end();
}

int entry_for_counter(float n) {
  // Compared in single precision, in order, as the counter is kept: 2.5 or
  // 1 plus one unit in the last place selects nothing.
  for (int k = 1; k <= kEntryCount; ++k) {
    if (n == static_cast<float>(k)) return k;
  }
  return 0;
}

}  // namespace journal
