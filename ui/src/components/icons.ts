// The line icons of the screen, named by what they stand for here.
export {
  ListOrdered as LogoIcon,
  RefreshCw as SpinnerIcon,
  Check as CheckIcon,
  RotateCcw as ResetIcon,
  Upload as UploadIcon,
  Download as DownloadIcon,
  Copy as CopyIcon,
  FileSpreadsheet as SpreadsheetIcon,
  CircleHelp as HelpIcon,
  Search as SearchIcon,
  Plus as PlusIcon,
  Image as PictureIcon,
  Sparkles as SparklesIcon,
  ChevronDown as ChevronDownIcon,
  Trash as TrashIcon,
  X as RemoveIcon,
} from 'lucide-preact';
