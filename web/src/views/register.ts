// The views behind the tabs, handed to the shell by the page's entry (tests of the shell mount their own).
import { VIEWS } from '../tabs';
import { Settings } from './Settings';

VIEWS.settings = Settings;
