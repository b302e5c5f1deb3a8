#include "journal/entries.hpp"

#include <cstddef>

#include "termio/screen.hpp"

namespace journal {

// Three years in the book of the doctor on Corrane. Entry 26 is the one page
// his friend wrote for him, under its own title.
constexpr JournalEntry kEntries[kEntryCount] = {
    // clang-format off
    // 1
    {TitleKind::standard, 3,
     {{"                      DATE:September 14, 1986",
       "Came over on the noon ferry with two trunks and a cough",
       "I mean to ignore. Dr. Pascoe's old surgery smells of mice."}}},
    // 2
    {TitleKind::standard, 2,
     {{"September 16, 1986... No patients. Mrs. Fenwick came up from",
       "the post office to look me over and left to tell the island."}}},
    // 3
    {TitleKind::standard, 3,
     {{"September 20/21, 1986... Called at midnight to Tam Orley,",
       "the ferryman's boy, nine, blue-lipped, fighting for breath.",
       "A harsh heart murmur. Pascoe's notes say 'asthma'. It is not."}}},
    // 4
    {TitleKind::standard, 2,
     {{"September 29, 1986... Ilse Brannock, the nurse, is home.",
       "Thirty years on Corrane; to her I am a tourist with a cough."}}},
    // 5
    {TitleKind::standard, 2,
     {{"October 8, 1986... Wrote to my old friend Aurel Kesselbrant,",
       "who mends hearts now. Tam's has a hole and a narrow valve."}}},
    // 6
    {TitleKind::standard, 3,
     {{"October 19, 1986... First paying patient: Dan Hessel, a hook",
       "through the palm. Stitched him at the kitchen table by lamp.",
       "He paid me in mackerel. I have eaten mackerel for four days."}}},
    // 7
    {TitleKind::standard, 2,
     {{"October 30, 1986... Aurel rang: bring the boy over soon.",
       "Jory Orley says no: the money, and the winter sea."}}},
    // 8
    {TitleKind::standard, 3,
     {{"November 11, 1986... Ezra Quayle's granddaughter, a rash.",
       "I said measles. Ilse, her coat still on, said scarlet fever.",
       "She was right. I write it down here so that I remember it."}}},
    // 9
    {TitleKind::standard, 3,
     {{"November 24, 1986... Gale since Friday. No ferry, no post, no",
       "telephone. I counted the cupboard: penicillin for ten days,",
       "one bottle of ether, and far too much of Pascoe's sherry."}}},
    // 10
    {TitleKind::standard, 3,
     {{"December 5, 1986... Twins at the lighthouse, in a new gale.",
       "Mara came easily, her sister blue and silent. By Ilse's lamp",
       "I breathed for the younger till she cried. Her name is Gale."}}},
    // 11
    {TitleKind::standard, 2,
     {{"December 19, 1986... Since the twins, people nod to me.",
       "Mrs. Fenwick tells them I am not bad, for a city man."}}},
    // 12
    {TitleKind::standard, 4,
     {{"December 31, 1986...",
       "A year ago tonight Clara Ashby, six, died on my table, and",
       "I left the city rather than face the next child. I have not",
       "told Ilse. I have not told anyone. Now I have told the book."}}},
    // 13
    {TitleKind::standard, 2,
     {{"January 14... Influenza in every house. At three this morning",
       "Ezra Quayle waved me off his step: 'Go to the Hessels, boy.'"}}},
    // 14
    {TitleKind::standard, 3,
     {{"January 30, 1987... The influenza has gone, and taken old",
       "Ezra Quayle with it, at ninety-one: not a loss, Ilse holds,",
       "but a finish. I was with him at the end; he was not afraid."}}},
    // 15
    {TitleKind::standard, 4,
     {{"February 22, 1987... Tam went blue on the harbour steps and",
       "squatted till it passed. I told Jory plainly: the operation,",
       "this year. Jory's brother was drowned on the Teeth one March.",
       "Jory walked out. At dark he came back and said: September."}}},
    // 16
    {TitleKind::standard, 2,
     {{"March 15, 1987... The council will not pay for Tam, so",
       "Mrs. Fenwick has put a jar marked TAM on her counter."}}},
    // 17
    {TitleKind::standard, 3,
     {{"April 3, 1987... Nobody walks past the jar. Dan Hessel put in",
       "a week's catch; the lighthouse keeper gave up his pipe money.",
       "Mrs. Fenwick counts it every hour, aloud, for the customers."}}},
    // 18
    {TitleKind::standard, 4,
     {{"April 25, 1987... Aurel came on the Saturday boat and heard",
       "four faults in Tam's heart, not two; the squatting told him.",
       "He will not cut on his ears alone: tests first, in September,",
       "at St. Anselm's. We finished Pascoe's sherry."}}},
    // 19
    {TitleKind::standard, 3,
     {{"May 17, 1987... Ilse taught me to gut a fish. I taught her",
       "to read a heart tracing. She was quicker at mine than I was",
       "at hers. I think we are friends now. I did not expect it."}}},
    // 20
    {TitleKind::standard, 3,
     {{"June 9, 1987... Seven children off school with the same",
       "sickness and cramps. The little ones at home are all well.",
       "Something the seven share by day. The water?"}}},
    // 21
    {TitleKind::standard, 2,
     {{"June 14, 1987... Dan Hessel's boy poured a bottle of my ink",
       "down the yard drain. By noon the school cistern was blue."}}},
    // 22
    {TitleKind::standard, 2,
     {{"June 30, 1987... Dan and his boys have mended the cistern.",
       "The cough has gone back to the city; Ilse says I may stay."}}},
    // 23
    {TitleKind::standard, 2,
     {{"July 21, 1987... Swam off the north beach, first time since",
       "I was a boy. Cold enough to stop a heart. Mine kept going."}}},
    // 24
    {TitleKind::standard, 2,
     {{"August 12, 1987... The jar is full, and Aurel has a bed for",
       "Tam from the 4th. The boy has packed his bag twice already."}}},
    // 25
    {TitleKind::standard, 4,
     {{"September 2, 1987... We cross tomorrow. Tam wanted to know",
       "if a heart hurts when it is mended. Less than now, I said.",
       "Ilse brought him a scarf she had knitted, and stayed late.",
       "The glass is falling. Jory swears it will hold till noon."}}},
    // 26
    {TitleKind::alternate, 4,
     {{"September 15, 1987... Kesselbrant, for Vornek, whose arms are",
       "in plaster. The ferry struck the Teeth on Thursday the 3rd;",
       "he held the boy up in the sea till Jory got a line to them.",
       "Tam's lungs are clear; today I mended his heart. It held."}}},
    // 27
    {TitleKind::standard, 3,
     {{"September 28, 1987... Left hand, in pencil, badly. Dan Hessel",
       "got all seven of us off the Teeth alive, and to the mainland.",
       "Tam is pink and bored, and hates his pills."}}},
    // 28
    {TitleKind::standard, 2,
     {{"October 3, 1987... Home on Dan's boat. Tam came ashore in",
       "Ilse's scarf, shrunk by the sea. Jory cannot look at my arms."}}},
    // 29
    {TitleKind::standard, 2,
     {{"November 2, 1987... Out of plaster; the right hand will not",
       "close. Ilse stitches now. I hold the lamp, and my tongue."}}},
    // 30
    {TitleKind::standard, 3,
     {{"November 20, 1987... Aurel offers me a lectureship at",
       "St. Anselm's from next autumn. 'Lecturing needs no hands,'",
       "he writes, 'and the city needs teachers. Answer by March.'"}}},
    // 31
    {TitleKind::standard, 2,
     {{"December 8, 1987... Squeezing a ball of putty for the hand.",
       "Tam has one too, and squeezes his longer than I can. Wretch."}}},
    // 32
    {TitleKind::standard, 4,
     {{"December 24, 1987... Christmas Eve. Tam ran the harbour steps",
       "to the top and back, twice, and was not blue. Jory brought me",
       "the lost ferry, carved small, with a tiny doctor at her rail.",
       "'I saw the glass,' he said, 'and I sailed.' I went outside."}}},
    // 33
    {TitleKind::standard, 4,
     {{"January 18, 1988... The lighthouse twins came to be weighed.",
       "Mara talks; Gale walks, and bites. I owe Aurel an answer.",
       "I do not know what it is. In the city I would be useful.",
       "Here I am needed. I am no longer sure which I want."}}},
    // 34
    {TitleKind::standard, 3,
     {{"February 9, 1988... Ilse said it was none of her business.",
       "She made it her business for half an hour, in the dispensary.",
       "I am to stay, it seems, or not to bother saying goodbye."}}},
    // 35
    {TitleKind::standard, 4,
     {{"March 1, 1988... Wrote two letters to Aurel tonight, one yes,",
       "one no. Sealed both. Walked to the post office in the rain",
       "and posted one of them, and burned the other in the grate.",
       "I will not write here which. The book can wait, like me."}}},
    // 36
    {TitleKind::standard, 3,
     {{"March 20, 1988... I am staying. I told nobody but Ilse, and",
       "today Mrs. Fenwick put what was left of the jar on my table,",
       "for a clinic. The council has voted it the harbour dues."}}},
    // 37
    {TitleKind::standard, 2,
     {{"April 12, 1988... Mrs. Fenwick laid the clinic's first stone",
       "where Pascoe wanted it, with the jar's last penny under it."}}},
    // 38
    {TitleKind::standard, 3,
     {{"May 6, 1988... Tied a surgeon's knot with the right hand.",
       "Slow and ugly, but tight. The last two fingers will stay",
       "bent, Aurel thinks: no more hearts for me. A knot will do."}}},
    // 39
    {TitleKind::standard, 2,
     {{"June 1, 1988... Tam read out his school essay, 'My Heart'.",
       "I come after the jar and before the pills. I kept very still."}}},
    // 40
    {TitleKind::standard, 3,
     {{"July 9, 1988... Roof on the clinic, and the island danced",
       "under it till two, to Jory's fiddle, silent since the wreck.",
       "Ilse danced with me, once, and trod on my feet on purpose."}}},
    // 41
    {TitleKind::standard, 3,
     {{"July 29, 1988... Told Ilse about Clara at last, all of it.",
       "She heard me out, and put pen and paper in front of me.",
       "I wrote to the Ashbys, years too late. She posted it herself."}}},
    // 42
    {TitleKind::standard, 3,
     {{"August 20, 1988... Mrs. Ashby has written.",
       "She does not blame me; her husband does, and always will.",
       "I went up the cliff, and Ilse opened the surgery without me."}}},
    // 43
    {TitleKind::standard, 3,
     {{"September 3, 1988... A year since the crossing. Jory took Tam",
       "and me out past the point on the new ferry, in a flat calm.",
       "At the Teeth, Tam threw his last heart pills overboard."}}},
    // 44
    {TitleKind::standard, 3,
     {{"September 24, 1988... The clinic opened three hours early.",
       "Gale, croupy and cross, came in under the ribbon at nine.",
       "Mrs. Fenwick cut it behind her. Steam, and home by two."}}},
    // 45
    {TitleKind::standard, 3,
     {{"October 15, 1988... Asked Ilse to marry me in the dispensary.",
       "'I left a man on the mainland thirty years ago,' she said,",
       "'and have not missed him once. I will think about you.'"}}},
    // 46
    {TitleKind::standard, 4,
     {{"November 10, 1988... Storm, no boat. At the lighthouse Gale",
       "was choking, the lid of her windpipe swollen shut. No tube",
       "would pass. The next child. By Ilse's lamp, with my bad hand,",
       "I opened the windpipe below it. She breathes. Glass falling."}}},
    // 47
    {TitleKind::standard, 3,
     {{"November 19, 1988... Gale is home from the mainland, hoarse",
       "and cross and well. Jory would not sail till the glass rose.",
       "Ilse touched Gale's scar and said yes before I asked again."}}},
    // 48
    {TitleKind::standard, 4,
     {{"December 17, 1988... Married in the chapel at noon. Jory",
       "brought Aurel over; Tam carried the ring and did not drop it.",
       "Ilse gave herself away. The twins sang, and Gale croaked.",
       "Mrs. Fenwick cried, and told the island that she had."}}},
    // 49
    {TitleKind::standard, 3,
     {{"December 28, 1988... Aurel went home on the morning boat.",
       "At the rail he told me the island had made a doctor of me.",
       "Tam, at my elbow, said it would make two. He means himself."}}},
    // 50
    {TitleKind::standard, 4,
     {{"December 31, 1988... The last page of the book. Two years ago",
       "tonight I wrote here that I had run away. The old surgery",
       "smells of soap and bread now, not mice. Snow on the quay, and",
       "Ilse at the door with the lamp, calling me in."}}},
    // clang-format on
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
