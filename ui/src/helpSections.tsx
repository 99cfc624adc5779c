// The topics of the User Instructions window, in the order of its topic list.

import type { ComponentChildren, ComponentType } from 'preact';
import {
  HelpCallout as Callout,
  HelpCode as Code,
  HelpHeading as Heading,
  HelpList as List,
  HelpParagraph as Paragraph,
} from './components/HelpBlocks';
import {
  CameraIcon,
  HashIcon,
  LogoIcon,
  PictureIcon,
  SparklesIcon,
  SpreadsheetIcon,
  KeyboardIcon,
  TagIcon,
} from './components/icons';

export interface HelpSection {
  id: string;
  label: string;
  icon: ComponentType<{ size?: number; class?: string }>;
  content: ComponentChildren;
}

const photography: HelpSection = {
  id: 'photography',
  label: 'Photography Tips',
  icon: CameraIcon,
  content: (
    <>
      <Paragraph>
        The quality of your photos is the biggest single factor in how good your titles and descriptions
        turn out. Image detection can only describe what it can actually see, so a few good habits go a
        long way.
      </Paragraph>
      <Heading>Photograph measurements</Heading>
      <Paragraph>
        Include a close-up of a ruler or caliper reading somewhere in the lot's photos. That way the
        description can give accurate sizes and dimensions instead of leaving them out.
      </Paragraph>
      <Heading>Capture detail shots</Heading>
      <Paragraph>
        Close-ups of maker's marks, hallmarks, signatures and other identifying details let it write a
        more specific description. Without a clear photo of a mark, it won't guess at what the mark says.
      </Paragraph>
      <Heading>Keep the background clean</Heading>
      <List
        items={[
          'Keep other lots and clutter out of the frame, as they can confuse which item the photo shows.',
          'Consistent, even lighting helps colors and materials read correctly.',
          'A few angles per item (front, back, any damage) beat a single photo taken from far away.',
        ]}
      />
      <Heading>Pro tip: photograph your lot number sticker</Heading>
      <Callout>
        Photograph the lot number sticker as the <b>last</b> photo of each lot before you move on to the
        next one. This keeps your photos in order and makes it easy to check each grouped range in the
        Image Pool.
      </Callout>
      <Heading>Clean up before you export</Heading>
      <Paragraph>
        Don't want a measurement or sticker close-up in the final listing photos? After running image
        detection, hover over the photo inside the lot card and click the X to send it back to the pool.
        The title and description that were already generated stay as they are.
      </Paragraph>
    </>
  ),
};

const pool: HelpSection = {
  id: 'pool',
  label: 'Image Pool',
  icon: PictureIcon,
  content: (
    <>
      <Paragraph>
        The Image Pool, on the left side of the main screen, is where your newly uploaded photos land
        before you group them into lots.
      </Paragraph>
      <Heading>Uploading photos</Heading>
      <Paragraph>
        Click <b>Bulk Upload Images</b> in the top toolbar and select as many photos as you like at once.
        Large batches are processed in the background with a progress counter. Files that are exact
        duplicates (same name and size) of a photo you already uploaded are skipped automatically.
      </Paragraph>
      <Heading>Grouping photos into a lot</Heading>
      <List
        items={[
          <>
            Click the <b>first</b> photo of a lot, then the <b>last</b> photo of that lot. Everything
            between them, in the order shown in the pool, becomes one lot automatically.
          </>,
          <>
            For a lot of just one photo, click it once and then click the <b>Create Lot</b> button that
            appears, instead of a second photo.
          </>,
          <>
            Click <b>Clear Selection</b> at any point to cancel and start over.
          </>,
        ]}
      />
      <Callout>
        Grouping depends on the order of your photos, so upload them in the order they were taken, with
        each lot's photos right after the previous lot's. With the lot sticker tip from Photography Tips,
        it's easy to check a range before your second click.
      </Callout>
      <Heading>Searching</Heading>
      <Paragraph>
        The search box above the pool filters photos by file name. In a large batch it's a quick way to
        jump to a photo instead of scrolling.
      </Paragraph>
      <Heading>Photos that come back to the pool</Heading>
      <Paragraph>
        Removing a photo from a lot (the X on its thumbnail) or deleting a whole lot returns its photos to
        the pool instead of deleting them, so nothing is lost by accident.
      </Paragraph>
    </>
  ),
};

const lots: HelpSection = {
  id: 'lots',
  label: 'Cataloged Lots',
  icon: LogoIcon,
  content: (
    <>
      <Paragraph>
        The Cataloged Lots panel, on the right, shows one card for each lot you have grouped. Each card
        holds everything about its lot in one place.
      </Paragraph>
      <Heading>What's on a lot card</Heading>
      <List
        items={[
          <>
            <b>Photo thumbnails</b> at the left, numbered in order. Hover over one and click the X to send
            it back to the pool without deleting the lot.
          </>,
          <>
            <b>Upload Photo</b> adds a new photo straight into that lot, skipping the pool.
          </>,
          <>
            <b>Pull from Pool</b> appears while photos are selected in the pool. Click it to add the
            selected photos to this lot, which is handy for a photo you missed while grouping.
          </>,
          <>
            <b>Lot Number, Seller Code, Shipping, Est. Min $, Est. Max $</b> fields, all editable directly
            on the card.
          </>,
          <>
            <b>Title and Description</b>, generated by image detection or typed by hand.
          </>,
        ]}
      />
      <Heading>Shipping availability</Heading>
      <Paragraph>
        The Shipping toggle says whether you're willing to ship the lot to an absentee or online bidder,
        rather than offering local pickup only. It's Yes on every new lot; click it to switch to No for
        oversized, fragile or pickup-only items. It maps directly to the Hibid Shipping Availability column
        of Auction Flex.
      </Paragraph>
      <Heading>Presale estimates</Heading>
      <Paragraph>
        Est. Min $ and Est. Max $ set the presale estimate range shown to bidders, giving them a sense of
        what an item is likely to sell for before bidding opens.
      </Paragraph>
      <Callout>
        <b>Not every field needs a value.</b> Seller Code, Est. Min $ and Est. Max $ can all stay blank for
        a lot where they don't apply. Nothing requires every field to be filled in before you export or
        copy.
      </Callout>
      <Heading>Retrying or deleting a lot</Heading>
      <Paragraph>
        Hover over a card to see a sparkle icon, which reruns image detection for that lot only, and a
        trash icon, which deletes the lot and returns its photos to the pool.
      </Paragraph>
      <Heading>Autosave</Heading>
      <Paragraph>
        All your work is saved automatically on this computer about 1.5 seconds after you stop typing or
        making changes, as the "Saving... / Saved" indicator by the Gavelry name at the top left confirms.
        Close and reopen the app and your batch comes back exactly as you left it, until you click{' '}
        <b>Start New Batch</b>.
      </Paragraph>
    </>
  ),
};

const ai: HelpSection = {
  id: 'ai',
  label: 'Description and Title',
  icon: SparklesIcon,
  content: (
    <>
      <Paragraph>
        Image detection looks at all the photos of a lot together and writes a title and a description
        for it.
      </Paragraph>
      <Heading>Setting it up</Heading>
      <Paragraph>
        The gear button at the top right opens <b>Image Detection Settings</b>. Choose where the photos
        go:
      </Paragraph>
      <List
        items={[
          <>
            <b>Gavelry detection service</b>: its address and, if it has one, its access token.
          </>,
          <>
            <b>Model server (OpenAI-compatible)</b>: its base address (for example{' '}
            <Code>http://localhost:11434/v1</Code> for a model server on this computer), the model's name
            and the API key, if the server needs one.
          </>,
          <>
            <b>Off</b>: nothing is sent.
          </>,
        ]}
      />
      <Paragraph>
        <b>Test Connection</b> sends one small request and says what happened; <b>Save</b> applies the
        settings at once. Keys are kept in your desktop's keyring, never in a file. When the keyring is
        locked, <b>Save</b> waits up to a minute for you to unlock it; a key can be kept for this session
        only instead.
      </Paragraph>
      <Heading>Running it</Heading>
      <List
        items={[
          <>
            <b>Run Image Detection on All Drafts</b>, above the lot list, processes every lot that hasn't
            been run yet, several lots at a time in parallel.
          </>,
          'The sparkle icon on a single lot card reruns just that lot, which is useful after adding a photo or fixing an error.',
        ]}
      />
      <Heading>Accuracy</Heading>
      <Paragraph>
        It only describes what it can actually see in your photos. Rather than making something up, it
        won't guess maker's marks, model numbers or materials that aren't clearly visible. Better photos
        give better results (see Photography Tips).
      </Paragraph>
      <Callout>
        Treat generated titles and descriptions as a strong first draft, not a final, verified listing.
        Always review them before importing into Auction Flex, above all for anything valuable or where
        accuracy really matters.
      </Callout>
      <Heading>Editing</Heading>
      <Paragraph>
        Both fields are plain text boxes you can edit at any time, before or after running detection. The
        title is capped at 50 characters to match the limit of Auction Flex and HiBid, and is shortened
        automatically if needed.
      </Paragraph>
    </>
  ),
};

const sellerCode: HelpSection = {
  id: 'sellercode',
  label: 'Seller Code',
  icon: TagIcon,
  content: (
    <>
      <Paragraph>
        The Seller Code says which consignor a lot belongs to, and matches Auction Flex's own "Seller
        Code" import column. It's optional and can stay blank for lots where it doesn't apply.
      </Paragraph>
      <Heading>How it works</Heading>
      <List
        items={[
          <>
            The <b>Seller Code</b> field in the toolbar above the lots is the default: whatever you type
            there is filled in on every new lot you create from then on.
          </>,
          "You can still change each lot's code on its own card, for batches that mix items from more than one consignor.",
          "The default is saved on this computer from one use of the app to the next, so you don't have to type it again when cataloging for the same consignor.",
        ]}
      />
    </>
  ),
};

const startLot: HelpSection = {
  id: 'startlot',
  label: 'Start Lot Number',
  icon: HashIcon,
  content: (
    <>
      <Paragraph>Start Lot Number sets what number the next lot you create will begin at.</Paragraph>
      <Heading>How it works</Heading>
      <List
        items={[
          "Each new lot is numbered automatically as the Start Lot Number plus the number of lots already in the current batch, so you don't have to number lots by hand.",
          "You can still edit any lot's number afterwards on its card, to skip a number or fix a typo.",
          "The value is saved on this computer: if you always start at 1, you'll see 1 again next time. Change it before a batch that shouldn't start at 1.",
        ]}
      />
    </>
  ),
};

const spreadsheet: HelpSection = {
  id: 'spreadsheet',
  label: 'Spreadsheet',
  icon: SpreadsheetIcon,
  content: (
    <>
      <Paragraph>
        Once your lots have titles, descriptions and the rest filled in, there are two ways to get the
        data out of Gavelry: copy and paste, or a downloaded spreadsheet file. Both use the column order
        Auction Flex expects: Lot Number, Title, Description, Seller Code, Hibid Shipping Availability,
        Presale Estimate Min Each, Presale Estimate Max Each.
      </Paragraph>
      <Heading>Blank cells are fine</Heading>
      <Paragraph>
        Not every column needs a value for every lot. Seller Code, Presale Estimate Min and Presale
        Estimate Max are optional: a cell simply stays empty when a lot has no seller code or you don't
        want to publish an estimate. Auction Flex accepts blank cells in these columns.
      </Paragraph>
      <Heading>Copy and paste</Heading>
      <List
        items={[
          <>
            <b>Copy for Spreadsheet</b>, in the top toolbar and again in the Cataloged Lots panel, copies
            every lot and every column, ready to paste into a spreadsheet cell.
          </>,
          'The single buttons in the Cataloged Lots panel (Lots, Title, Descriptions, Codes, Shipping) copy one column at a time, for pasting over one column of a sheet you already have open.',
        ]}
      />
      <Heading>Download a spreadsheet file</Heading>
      <Paragraph>
        <b>Download Spreadsheet (.csv)</b> saves the current batch as a spreadsheet file that opens
        directly, without copy and paste. You'll find it in the same two places as Copy for Spreadsheet.
      </Paragraph>
      <Heading>Editing after you copy or download</Heading>
      <Paragraph>
        Once the data is in a spreadsheet, it's an ordinary spreadsheet you can edit before importing into
        Auction Flex: fill in a seller code you left blank, fix a typo in a title or description, or switch
        a lot's shipping availability from No to Yes. That's often faster than going back into Gavelry,
        above all for a quick fix across many lots.
      </Paragraph>
      <Heading>Opening it in Excel</Heading>
      <List
        items={[
          <>
            <b>Downloaded file:</b> double-click it; Excel opens .csv files directly.
          </>,
          <>
            <b>Copy and paste:</b> open a blank workbook, click cell A1 and paste (Ctrl+V, or Cmd+V on a
            Mac).
          </>,
        ]}
      />
      <Heading>Opening it in Google Sheets</Heading>
      <List
        items={[
          <>
            <b>Downloaded file:</b> in Sheets, choose File &gt; Import &gt; Upload and pick the file.
          </>,
          <>
            <b>Copy and paste:</b> open a blank sheet, click cell A1 and paste (Ctrl+V, or Cmd+V on a
            Mac).
          </>,
        ]}
      />
      <Heading>Getting your images into Auction Flex</Heading>
      <Paragraph>
        Click <b>Export Images (.zip)</b> in the top toolbar to download every photo named by lot and
        position (the third photo of lot 12 becomes <Code>12-3.jpg</Code>), the pattern Auction Flex
        expects. You can choose another naming style in the <b>Naming</b> list. Unzip the download, then
        in Auction Flex 360 go to <b>Pre Auction &gt; Lot Images &gt; Select Lot Images</b> and choose the
        unzipped photos. Auction Flex reads the lot number from each file name and attaches every photo to
        the right lot by itself.
      </Paragraph>
      <Heading>Getting your lot info into Auction Flex</Heading>
      <Paragraph>
        Save the copied or downloaded data as a CSV file in the column order above. Then in Auction Flex
        go to <b>Pre Auction &gt; Lots &gt; Import Lots</b>, click <b>Auto-Map</b> and upload the file.
        Because the columns already match Auction Flex's own format, everything is mapped automatically.
      </Paragraph>
      <Callout>
        Turn on the <b>Optimize ZIP for Web/HiBid</b> check box for batches of more than 20 lots. It
        resizes the photos before zipping, which keeps the archive small and prevents slowdowns on large
        exports, while keeping the detail HiBid listings need.
      </Callout>
    </>
  ),
};

const keyboard: HelpSection = {
  id: 'keyboard',
  label: 'Keyboard',
  icon: KeyboardIcon,
  content: (
    <>
      <Paragraph>
        Everything on the main screen can be done with the keyboard. Tab moves between the buttons, the
        pool's photos, the lot cards and their fields.
      </Paragraph>
      <Heading>Undo and redo</Heading>
      <List
        items={[
          <>
            <b>Ctrl+Z</b> undoes the last change to the batch: a lot made or deleted, photos added,
            returned, pulled or removed, a field's typing, a detection, or Start New Batch.
          </>,
          <>
            <b>Ctrl+Shift+Z</b> or <b>Ctrl+Y</b> redoes it. Undo and Redo in the header name the step
            in their tooltip.
          </>,
          'In a text field, Ctrl+Z first undoes your typing in that field, then the changes before it.',
        ]}
      />
      <Heading>In the image pool</Heading>
      <List
        items={[
          <>
            The <b>arrow keys</b> move from photo to photo, by rows and columns as the pool shows them.
          </>,
          <>
            <b>Space</b> or <b>Enter</b> picks a photo, as a click does: the first photo of a lot, then
            its last.
          </>,
          <>
            <b>Escape</b> clears the selection.
          </>,
          <>
            <b>Delete</b> removes the focused or selected photos from the batch (Ctrl+Z brings them
            back).
          </>,
          <>
            <b>Ctrl+F</b> goes to the pool's search box.
          </>,
        ]}
      />
      <Heading>On a lot card</Heading>
      <Paragraph>
        <b>Delete</b> on a focused card deletes the lot, as its trash button does; its photos go back to
        the pool, and Ctrl+Z brings the lot back.
      </Paragraph>
    </>
  ),
};

export const helpSections: readonly HelpSection[] = [
  photography,
  pool,
  lots,
  ai,
  sellerCode,
  startLot,
  spreadsheet,
  keyboard,
];

/** The section with `id`, or the first one for an id that matches none. */
export function helpSection(id: string): HelpSection {
  return helpSections.find((s) => s.id === id) ?? helpSections[0];
}
